// A Python exception that has been decided on but not yet raised.
//
// A CallFailure is either deferred (an exception class and what is needed to
// build its argument, no Python object yet) or materialised (an exception
// instance). It has one owner at a time and ends raised or dropped.
#pragma once

#include <expected>
#include <source_location>
#include <string>
#include <variant>

#include "module/boundary/py_ref.hpp"
#include "veltamore/io_error.hpp"
#include "veltamore/stop.hpp"

namespace veltamore {

// Deferred builders. Each yields, when raised, a new reference to the class
// and to the single argument the class is called with.
struct TextError {
  PyObject* exception_class;  // a class that lives for the whole process
  std::string message;
};
struct TypeMismatch {
  PyRef object;
  PyRef expected_type;
};
struct NothingPending {};
struct FaultFailure {
  std::string message;
};
struct OsFailure {
  IoError error;
};

class CallFailure {
 public:
  using Form = std::variant<PyRef, TextError, TypeMismatch, NothingPending,
                            FaultFailure, OsFailure>;

  explicit CallFailure(Form form) : form_(std::move(form)) {}
  CallFailure(CallFailure&&) noexcept = default;
  CallFailure& operator=(CallFailure&&) noexcept = default;

  [[nodiscard]] bool is_materialised() const { return form_.index() == 0; }
  // The exception instance of a materialised failure, borrowed.
  [[nodiscard]] PyObject* exception() const { return std::get<PyRef>(form_).get(); }
  [[nodiscard]] Form& form() { return form_; }
  [[nodiscard]] Form const& form() const { return form_; }

 private:
  Form form_;
};

template <class T>
using Outcome = std::expected<T, CallFailure>;

[[nodiscard]] inline CallFailure type_error(std::string message) {
  return CallFailure(TextError{PyExc_TypeError, std::move(message)});
}
[[nodiscard]] CallFailure type_mismatch_failure(PyObject* object, PyTypeObject* expected);
[[nodiscard]] CallFailure contain_fault(std::string_view message);
[[nodiscard]] CallFailure to_call_failure(IoError error);

// For as long as it lives, operations on this thread stop when a signal
// handler raises; the handler's exception stays pending for to_call_failure.
class StopOnSignal {
 public:
  StopOnSignal() : check_([](void*) { return PyErr_CheckSignals() != 0; }, nullptr) {}

 private:
  StopCheck check_;
};

// Sets the interpreter's error indicator from the failure.
void raise_failure(CallFailure failure);
// Turns a deferred failure into its exception instance, in place.
void materialise_failure(CallFailure& failure);
// Takes the interpreter's pending exception. An InternalFault that comes back
// through Python resumes as a fault instead.
[[nodiscard]] CallFailure fetch_failure();

// Drops a failure on purpose, unraised.
inline void drop(CallFailure) {}

// What a deferred failure builds when it is raised.
struct BuiltException {
  PyRef exception_class;
  PyRef argument;
};
[[nodiscard]] Outcome<BuiltException> build_exception(OsFailure const& failure);

// A short description for fault messages; calls no Python code.
[[nodiscard]] std::string describe(CallFailure const& failure);

// The result of an interpreter constructor that the module needs. When the
// interpreter ran out of memory, its MemoryError is the failure. Any other
// null result is an internal fault (the module gave the constructor what it
// cannot take, or it failed without saying why), after a pending exception
// went to sys.unraisablehook.
[[nodiscard]] Outcome<PyRef> expect_object(
    PyObject* object, std::source_location where = std::source_location::current());

[[nodiscard]] Outcome<PyRef> text_to_str(
    std::string_view text, std::source_location where = std::source_location::current());

}  // namespace veltamore
