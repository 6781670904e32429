/*
 * Carries failures between C++ and Python. A failure is either a real exception object or a
 * deferred description, from which the exception is built only when it is raised or materialised.
 * Going the other way, fetch_failure() takes the pending exception out of the interpreter, and an
 * internal fault found there is resumed instead of being returned. Calls that yield a new object
 * go through expect_object(), which returns only memory errors as failures and starts a fault for
 * the rest.
 */
#include "module/boundary/call_failure.hpp"


#include "module/boundary/containment.hpp"
#include "veltamore/process.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

// Joins several lambdas into one object with all their call operators, so that std::visit picks
// the one that fits the form at hand.
template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};

std::string_view type_name(PyObject* object) { return Py_TYPE(object)->tp_name; }

std::string qualified_type_name(PyTypeObject* type) {
  PyRef name = PyRef::steal(PyType_GetQualName(type));
  if (name) {
    Py_ssize_t size = 0;
    if (char const* text = PyUnicode_AsUTF8AndSize(name.get(), &size)) {
      return std::string(text, static_cast<std::size_t>(size));
    }
  }
  // Reached when either the name or its UTF-8 could not be had. The error is dropped and a
  // placeholder stands in, so the mismatch can still be reported.
  drop(fetch_failure());
  return "<failed to extract type name>";
}

Outcome<BuiltException> built_with_text(PyObject* exception_class, std::string_view text) {
  Outcome<PyRef> argument = text_to_str(text);
  if (!argument) {
    return std::unexpected(std::move(argument).error());
  }
  return BuiltException{PyRef::borrow(exception_class), std::move(*argument)};
}

Outcome<BuiltException> build_exception(TextError const& failure) {
  return built_with_text(failure.exception_class, failure.message);
}

Outcome<BuiltException> build_exception(TypeMismatch const& failure) {
  std::string const expected =
      qualified_type_name(reinterpret_cast<PyTypeObject*>(failure.expected_type.get()));
  // With str expected, None gives "'None' is not an instance of 'str'", and an int gives "'int'
  // object is not an instance of 'str'".
  std::string const message =
      Py_IsNone(failure.object.get())
          ? concat("'None' is not an instance of '", expected, "'")
          : concat("'", qualified_type_name(Py_TYPE(failure.object.get())),
                   "' object is not an instance of '", expected, "'");
  return built_with_text(PyExc_TypeError, message);
}

Outcome<BuiltException> build_exception(NothingPending) {
  return built_with_text(PyExc_SystemError, "attempted to fetch exception but none was set");
}

Outcome<BuiltException> build_exception(FaultFailure const& failure) {
  PyRef exception_class = PyRef::borrow(internal_fault_class());
  Outcome<PyRef> message = text_to_str(failure.message);
  if (!message) {
    return std::unexpected(std::move(message).error());
  }
  // PyErr_SetObject spreads a tuple out as constructor arguments, so one item means the class is
  // called with just the message.
  Outcome<PyRef> arguments = expect_object(PyTuple_New(1));
  if (!arguments) {
    return std::unexpected(std::move(arguments).error());
  }
  // The tuple takes over the reference, hence the release.
  PyTuple_SET_ITEM(arguments->get(), 0, message->release());
  return BuiltException{std::move(exception_class), std::move(*arguments)};
}

// An InternalFault that this module raised earlier has come back through
// Python code that the module called: carry on with the same fault.
[[noreturn]] void resume_fault_from_python(PyRef exception) {
  std::string message = "an internal fault came back from Python code, but its message "
                        "could not be read";
  PyRef text = PyRef::steal(PyObject_Str(exception.get()));
  Py_ssize_t size = 0;
  char const* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
  if (utf8 != nullptr) {
    message.assign(utf8, static_cast<std::size_t>(size));
  } else {
    // The error from the failed conversion is cleared, and the prepared message above is kept.
    PyErr_Clear();
  }
  write_to_standard_error(
      "\nveltamore is resuming an internal fault after fetching its fault exception from "
      "Python\nPython stack trace below:\n");
  // The exception is made pending again because PyErr_PrintEx prints, and then clears, whatever is
  // pending.
  PyErr_SetRaisedException(exception.release());
  PyErr_PrintEx(0);
  resume_fault(std::move(message));
}

}  // namespace

CallFailure type_mismatch_failure(PyObject* object, PyTypeObject* expected) {
  return CallFailure(TypeMismatch{PyRef::borrow(object),
                                  PyRef::borrow(reinterpret_cast<PyObject*>(expected))});
}

// Leaves the failure pending in the interpreter. A real exception is handed over as it is; any
// other form is built first and then set.
void raise_failure(CallFailure failure) {
  std::visit(Overloaded{
                 [](PyRef& exception) { PyErr_SetRaisedException(exception.release()); },
                 [](auto const& deferred) {
                   Outcome<BuiltException> built = build_exception(deferred);
                   if (!built) {
                     // Building it took memory that the interpreter did not
                     // have: its MemoryError is raised instead.
                     raise_failure(std::move(built).error());
                   } else if (PyExceptionClass_Check(built->exception_class.get())) {
                     // Only a class derived from BaseException may be raised; a deferred failure
                     // that names anything else ends as a TypeError.
                     PyErr_SetObject(built->exception_class.get(), built->argument.get());
                   } else {
                     PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
                   }
                 },
             },
             failure.form());
}

// Turns a deferred failure into a real exception by raising it and taking it straight back, so
// nothing stays pending. The result may be a different exception from the one described, such as a
// MemoryError met while building it.
void materialise_failure(CallFailure& failure) {
  if (failure.is_materialised()) {
    return;
  }
  raise_failure(std::move(failure));
  PyObject* exception = PyErr_GetRaisedException();
  if (exception == nullptr) {
    start_fault("exception missing after writing to the interpreter");
  }
  failure = CallFailure(PyRef::steal(exception));
}

CallFailure fetch_failure() {
  PyRef exception = PyRef::steal(PyErr_GetRaisedException());
  if (!exception) {
    // Callers get a failure even when no exception was pending; raised later, it becomes a
    // SystemError.
    return CallFailure(NothingPending{});
  }
  PyObject* fault_class = existing_internal_fault_class();
  // The type is compared exactly, so an instance of a subclass is returned as an ordinary failure.
  if (fault_class != nullptr &&
      Py_TYPE(exception.get()) == reinterpret_cast<PyTypeObject*>(fault_class)) {
    resume_fault_from_python(std::move(exception));
  }
  return CallFailure(std::move(exception));
}

// Works from the stored form alone: a deferred failure is described without building its
// exception.
std::string describe(CallFailure const& failure) {
  return std::visit(
      Overloaded{
          [](PyRef const& exception) {
            return concat("MaterialisedFailure(", type_name(exception.get()), ")");
          },
          [](TextError const& deferred) {
            return concat("DeferredFailure(",
                          std::string_view(reinterpret_cast<PyTypeObject*>(
                                               deferred.exception_class)->tp_name),
                          ", \"", deferred.message, "\")");
          },
          [](TypeMismatch const& deferred) {
            return concat("DeferredFailure(TypeError, type mismatch of a ",
                          type_name(deferred.object.get()), " object)");
          },
          [](NothingPending) { return std::string("DeferredFailure(SystemError, nothing pending)"); },
          [](FaultFailure const& deferred) {
            return concat("DeferredFailure(InternalFault, \"", deferred.message, "\")");
          },
          [](OsFailure const& deferred) {
            return concat("DeferredFailure(OSError, ", error_kind_name(deferred.error.kind()), ")");
          },
      },
      failure.form());
}

// Takes over the reference of a new object. A null with a MemoryError comes back as a failure; any
// other error is printed as unraisable, and then a fault starts that carries the caller's
// location.
Outcome<PyRef> expect_object(PyObject* object, std::source_location where) {
  if (object != nullptr) {
    return PyRef::steal(object);
  }
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
    return std::unexpected(fetch_failure());
  }
  if (PyErr_Occurred() != nullptr) {
    PyErr_WriteUnraisable(nullptr);
  }
  start_fault("PyObject pointer is null", where);
}

// The text must be valid UTF-8: a decoding error is not a MemoryError, so expect_object() would
// turn it into a fault.
Outcome<PyRef> text_to_str(std::string_view text, std::source_location where) {
  return expect_object(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), where);
}

}  // namespace veltamore
