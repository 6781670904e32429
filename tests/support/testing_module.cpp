// _veltamore_testing: the boundary's internals for the Python tests, built
// from the same sources as veltamore. Faults, foreign exceptions and the
// other roads that no public function can reach are started from here,
// through the same containment that guards the public functions.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "module/boundary/binding.hpp"
#include "module/boundary/containment.hpp"
#include "module/boundary/conversion.hpp"
#include "module/boundary/object_text.hpp"
#include "module/module_definition.hpp"
#include "veltamore/fault.hpp"
#include "veltamore/file_digest.hpp"

namespace veltamore {
namespace {

PyObject* fault(PyObject*, PyObject* message) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    Outcome<std::string_view> text = extract_text(message);
    if (!text) return std::unexpected(std::move(text).error());
    start_fault(*text);
  });
}

// Calls the callable; its exception is fetched the way the module fetches
// every exception, so an InternalFault that comes back resumes as a fault.
PyObject* call_and_fetch(PyObject*, PyObject* callable) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    PyRef result = PyRef::steal(PyObject_CallNoArgs(callable));
    if (!result) return std::unexpected(fetch_failure());
    return result;
  });
}

PyObject* fetch_with_nothing_pending(PyObject*, PyObject*) {
  return run_entry_point([&]() -> Outcome<PyRef> { return std::unexpected(fetch_failure()); });
}

PyObject* object_text_of(PyObject*, PyObject* object) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    Outcome<std::string> text = object_text(object);
    if (!text) return std::unexpected(std::move(text).error());
    return text_to_str(*text);
  });
}

PyObject* raise_os_error(PyObject*, PyObject* code) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    long const value = PyLong_AsLong(code);
    if (value == -1 && PyErr_Occurred()) return std::unexpected(fetch_failure());
    return std::unexpected(to_call_failure(IoError::os_code(static_cast<std::int32_t>(value))));
  });
}

PyObject* raise_non_exception_class(PyObject*, PyObject*) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    return std::unexpected(CallFailure(
        TextError{reinterpret_cast<PyObject*>(&PyLong_Type), "not an exception class"}));
  });
}

PyObject* make_invalid_str(PyObject*, PyObject*) {
  return run_entry_point([&]() -> Outcome<PyRef> { return text_to_str("\xff"); });
}

// The exception, annotated as an argument failure would be, then raised.
PyObject* annotate(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    if (nargs != 2) return std::unexpected(type_error("annotate(exception, name)"));
    Outcome<std::string_view> name = extract_text(args[1]);
    if (!name) return std::unexpected(std::move(name).error());
    return std::unexpected(
        annotate_argument_failure(CallFailure(PyRef::borrow(args[0])), *name));
  });
}

// The bytes that calculate_hash would digest from the file at the path, read
// by the same loop, for the tests of files that change while they are read:
// the digest of such a file does not show what went wrong.
PyObject* bytes_as_digested(PyObject*, PyObject* path) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    Outcome<std::string_view> text = extract_text(path);
    if (!text) return std::unexpected(std::move(text).error());
    StopOnSignal stop_on_signal;
    std::expected<FileHandle, IoError> file = open_for_reading(*text);
    if (!file) return std::unexpected(to_call_failure(file.error()));
    struct Collector final : ChunkSink {
      std::string bytes;
      void take(std::span<std::byte const> chunk) override {
        bytes.append(reinterpret_cast<char const*>(chunk.data()), chunk.size());
      }
    } collector;
    std::expected<void, IoError> read = read_to_end(std::move(*file), collector);
    if (!read) return std::unexpected(to_call_failure(read.error()));
    PyRef result = PyRef::steal(PyBytes_FromStringAndSize(
        collector.bytes.data(), static_cast<Py_ssize_t>(collector.bytes.size())));
    if (!result) return std::unexpected(fetch_failure());
    return result;
  });
}

PyObject* exec_module(PyObject*, PyObject* module) {
  if (veltamore::module_exec(module) < 0) return nullptr;
  Py_RETURN_NONE;
}

// These three end the process.
PyObject* uncontained_fault(PyObject*, PyObject*) {
  // The message of this failure cannot become a str, which faults while the
  // failure is being raised, outside the containment.
  return run_entry_point([&]() -> Outcome<PyRef> { return std::unexpected(type_error("\xff")); });
}

PyObject* foreign_exception(PyObject*, PyObject*) {
  return run_entry_point([&]() -> Outcome<PyRef> { throw std::runtime_error("not ours"); });
}

PyObject* exhaust_memory(PyObject*, PyObject*) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    static_cast<void>(allocate_or_abort(SIZE_MAX / 4));
    return PyRef::borrow(Py_None);
  });
}

PyMethodDef methods[] = {
    {"fault", as_method(fault), METH_O, nullptr},
    {"call_and_fetch", as_method(call_and_fetch), METH_O, nullptr},
    {"fetch_with_nothing_pending", as_method(fetch_with_nothing_pending), METH_NOARGS, nullptr},
    {"object_text", as_method(object_text_of), METH_O, nullptr},
    {"raise_os_error", as_method(raise_os_error), METH_O, nullptr},
    {"raise_non_exception_class", as_method(raise_non_exception_class), METH_NOARGS, nullptr},
    {"make_invalid_str", as_method(make_invalid_str), METH_NOARGS, nullptr},
    {"annotate", as_method(annotate), METH_FASTCALL, nullptr},
    {"bytes_as_digested", as_method(bytes_as_digested), METH_O, nullptr},
    {"exec_module", as_method(exec_module), METH_O, nullptr},
    {"uncontained_fault", as_method(uncontained_fault), METH_NOARGS, nullptr},
    {"foreign_exception", as_method(foreign_exception), METH_NOARGS, nullptr},
    {"exhaust_memory", as_method(exhaust_memory), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_veltamore_testing",
    .m_doc = "The boundary's internals, for tests only.",
    .m_size = 0,
    .m_methods = methods,
    .m_slots = slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace veltamore

PyMODINIT_FUNC PyInit__veltamore_testing(void) { return PyModuleDef_Init(&veltamore::definition); }
