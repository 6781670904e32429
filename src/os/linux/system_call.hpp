// System calls that a signal can interrupt.
#pragma once

#include <cerrno>
#include <expected>

#include "veltamore/io_error.hpp"
#include "veltamore/stop.hpp"

namespace veltamore {

// Makes `call` (a system call that gives -1 and sets errno when it fails)
// until no signal interrupts it. An interruption (EINTR) first gives the
// thread's stop check its turn, which for a call from Python runs the signal
// handlers: if one asks to stop, the stop is the failure; otherwise the call
// is made again, as Python's own I/O does.
template <class Call>
[[nodiscard]] auto uninterrupted(Call&& call) -> std::expected<decltype(call()), IoError> {
  for (;;) {
    auto const result = call();
    if (result != -1) {
      return result;
    }
    if (errno != EINTR) {
      return std::unexpected(IoError::last_os_error());
    }
    if (stop_requested()) {
      return std::unexpected(IoError::stopped());
    }
  }
}

}  // namespace veltamore
