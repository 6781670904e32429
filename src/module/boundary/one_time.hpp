// A Python object made once per process on first need and kept until the
// process ends.
//
// Threads that need it first at the same moment each make one and publish it
// with a compare-and-swap; the losers drop theirs and take the winner's. No
// thread ever waits for another one's creation while it holds the interpreter
// (that thread might need the interpreter to finish), and this holds on a
// free-threaded interpreter too.
#pragma once

#include <atomic>

#include "module/boundary/call_failure.hpp"

namespace veltamore {

class OneTimeObject {
 public:
  // The object if it has been made, else null. Borrowed.
  [[nodiscard]] PyObject* existing() const { return object_.load(std::memory_order_acquire); }

  // `make` returns a new reference, never null. Borrowed result.
  template <class Make>
  [[nodiscard]] PyObject* get(Make&& make) {
    if (PyObject* object = existing()) {
      return object;
    }
    PyRef made = make();
    PyObject* expected = nullptr;
    if (object_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
      return made.release();
    }
    return expected;  // `made` is dropped: another thread won
  }

 private:
  std::atomic<PyObject*> object_{nullptr};
};

// An interned str for an attribute or method name.
[[nodiscard]] Outcome<PyObject*> interned(OneTimeObject& slot, char const* text);

}  // namespace veltamore
