#include "module/boundary/containment.hpp"

#include "module/boundary/one_time.hpp"

namespace veltamore {
namespace {

OneTimeObject internal_fault_slot;

char const internal_fault_doc[] =
    "\n"
    "Raised when the native code of veltamore fails with an internal fault\n"
    "while it is called from Python.\n"
    "\n"
    "Like SystemExit, it derives from BaseException rather than from Exception,\n"
    "so that it typically propagates all the way up the stack and makes the\n"
    "interpreter exit.\n";

}  // namespace

PyObject* internal_fault_class() {
  return internal_fault_slot.get([] {
    PyObject* made = PyErr_NewExceptionWithDoc("veltamore_runtime.InternalFault",
                                               internal_fault_doc, PyExc_BaseException, nullptr);
    if (made == nullptr) {
      abort_fatal("the InternalFault exception class could not be created");
    }
    return PyRef::steal(made);
  });
}

PyObject* existing_internal_fault_class() { return internal_fault_slot.existing(); }

Outcome<PyObject*> interned(OneTimeObject& slot, char const* text) {
  if (PyObject* existing = slot.existing()) {
    return existing;
  }
  Outcome<PyRef> made = expect_object(PyUnicode_InternFromString(text));
  if (!made) {
    return std::unexpected(std::move(made).error());
  }
  return slot.get([&made] { return std::move(*made); });
}

CallFailure contain_fault(std::string_view message) {
  if (message.empty()) {
    message = "veltamore faulted without a message";
  }
  return CallFailure(FaultFailure{std::string(message)});
}

}  // namespace veltamore
