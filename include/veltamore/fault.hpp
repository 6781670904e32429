// Internal faults: failures of the module's own code, as opposed to failures
// that a caller is meant to see as an ordinary Python exception.
//
// A fault is reported on standard error the moment it starts and then travels
// as a C++ exception to the containment of the entry point that runs the call,
// which turns it into an InternalFault for the caller. Nothing else in the
// module throws.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

namespace veltamore {

class Fault {
 public:
  explicit Fault(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] std::string_view message() const { return message_; }

 private:
  std::string message_;
};

// Reports the fault on standard error and throws it towards the containment.
[[noreturn]] void start_fault(
    std::string_view message,
    std::source_location where = std::source_location::current());

// Throws a fault that has already been reported (one resumed from Python).
[[noreturn]] void resume_fault(std::string message);

// The roads that end the process instead of raising. Each writes its line to
// standard error first. abort_uncontained follows the report of a fault that
// has escaped every containment.
[[noreturn]] void abort_uncontained(
    std::string_view message,
    std::source_location where = std::source_location::current());
[[noreturn]] void abort_fatal(std::string_view what);
[[noreturn]] void abort_out_of_memory(std::size_t bytes);

// The message of the fault that abort_out_of_memory throws instead, once
// raise_out_of_memory() has been called: for the command, whose entry
// point cleans up (removes the temporary of -o) and exits with status 2,
// where the module's caller could not go on.
inline constexpr std::string_view out_of_memory_message = "out of memory";
void raise_out_of_memory();

// Memory for the module's own buffers: never null, the process ends instead.
[[nodiscard]] void* allocate_or_abort(std::size_t bytes);

}  // namespace veltamore
