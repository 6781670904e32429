#include "module/boundary/call_failure.hpp"

namespace veltamore {
namespace {

PyObject* python_class(ExceptionClass exception_class) {
  switch (exception_class) {
    case ExceptionClass::FileNotFoundError: return PyExc_FileNotFoundError;
    case ExceptionClass::PermissionError: return PyExc_PermissionError;
    case ExceptionClass::ConnectionRefusedError: return PyExc_ConnectionRefusedError;
    case ExceptionClass::ConnectionResetError: return PyExc_ConnectionResetError;
    case ExceptionClass::ConnectionAbortedError: return PyExc_ConnectionAbortedError;
    case ExceptionClass::BrokenPipeError: return PyExc_BrokenPipeError;
    case ExceptionClass::FileExistsError: return PyExc_FileExistsError;
    case ExceptionClass::BlockingIOError: return PyExc_BlockingIOError;
    case ExceptionClass::NotADirectoryError: return PyExc_NotADirectoryError;
    case ExceptionClass::IsADirectoryError: return PyExc_IsADirectoryError;
    case ExceptionClass::TimeoutError: return PyExc_TimeoutError;
    case ExceptionClass::InterruptedError: return PyExc_InterruptedError;
    case ExceptionClass::MemoryError: return PyExc_MemoryError;
    case ExceptionClass::OSError: break;
  }
  return PyExc_OSError;
}

}  // namespace

// Nothing is looked up or formatted until the failure is raised, so a walk
// that drops the failures of unreadable files never asks for their texts.
// A stopped operation was stopped by a signal handler that raised: its
// exception is pending, and it is the call's.
CallFailure to_call_failure(IoError error) {
  if (error.is_stop()) {
    return fetch_failure();
  }
  return CallFailure(OsFailure{error});
}

// One string argument, so that the exception's args is just the message and
// errno, strerror and filename stay None.
Outcome<BuiltException> build_exception(OsFailure const& failure) {
  Outcome<PyRef> message = text_to_str(failure.error.message());
  if (!message) {
    return std::unexpected(std::move(message).error());
  }
  return BuiltException{PyRef::borrow(python_class(exception_class_of(failure.error.kind()))),
                        std::move(*message)};
}

}  // namespace veltamore
