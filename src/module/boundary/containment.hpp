// Fault containment: no C++ exception ever unwinds into the interpreter.
//
// Inside the body of an entry point, a Fault becomes an InternalFault for the
// caller. A fault anywhere else in an entry point, and any exception that is
// not one of ours, ends the process.
#pragma once

#include <exception>
#include <optional>
#include <typeinfo>

#include "module/boundary/call_failure.hpp"
#include "veltamore/fault.hpp"
#include "veltamore/text.hpp"

namespace veltamore {

// The InternalFault class, made on first need (and the process ends if it
// cannot be made). Borrowed.
[[nodiscard]] PyObject* internal_fault_class();
// The class if it has been made already, else null. Borrowed.
[[nodiscard]] PyObject* existing_internal_fault_class();

[[noreturn]] inline void abort_foreign(std::exception const* exception) {
  if (exception != nullptr) {
    abort_fatal(concat("an exception of foreign origin (", std::string_view(typeid(*exception).name()),
                       ": ", std::string_view(exception->what()), ") reached the containment"));
  }
  abort_fatal("an exception of foreign origin reached the containment");
}

// Runs `body`, which gives an Outcome<T>; a fault inside it becomes the
// InternalFault failure.
template <class T, class Body>
[[nodiscard]] Outcome<T> contain(Body&& body) {
  try {
    return body();
  } catch (Fault const& fault) {
    return std::unexpected(contain_fault(fault.message()));
  } catch (std::exception const& exception) {
    abort_foreign(&exception);
  } catch (...) {
    abort_foreign(nullptr);
  }
}

// The whole of a call from the interpreter: the contained body, then either
// its value or the failure raised (and no value). Only this runs outside the
// containment, so a fault here ends the process.
template <class T, class Body>
[[nodiscard]] std::optional<T> run_at_boundary(Body&& body) noexcept {
  try {
    Outcome<T> outcome = contain<T>(body);
    if (outcome) {
      return std::move(*outcome);
    }
    raise_failure(std::move(outcome).error());
    return std::nullopt;
  } catch (Fault const& fault) {
    abort_uncontained(fault.message());
  } catch (std::exception const& exception) {
    abort_foreign(&exception);
  } catch (...) {
    abort_foreign(nullptr);
  }
}

// An entry point's result: a new reference, or null with the error set.
template <class Body>
[[nodiscard]] PyObject* run_entry_point(Body&& body) noexcept {
  std::optional<PyRef> result = run_at_boundary<PyRef>(body);
  return result ? result->release() : nullptr;
}

}  // namespace veltamore
