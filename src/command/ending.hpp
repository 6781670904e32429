// How a command that cannot go on ends: one line on standard error and
// exit status 2, or, after a stop signal, that signal's status.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "veltamore/io_error.hpp"
#include "veltamore/signals.hpp"

namespace veltamore {

struct Ending {
  std::string message;  // said as "veltamore: MESSAGE"; nothing is said when empty
  StopSignal signal = StopSignal::None;
};

template <class T>
using Result = std::expected<T, Ending>;

// The text of a failure without a file name: the system's words for its
// code, or the failure's own text.
[[nodiscard]] std::string reason(IoError const& error);

// A name as report lines show it (see append_shown_name).
[[nodiscard]] std::string shown_name(std::string_view name);

// "NAME: REASON" for the file that the failure is about; the stop signal
// for a failure that is a stop.
[[nodiscard]] Ending failure_of(std::string_view name, IoError const& error);

// The stop signal received, as an ending.
[[nodiscard]] Ending stopped();

// Fails with the stop signal once one has been received.
[[nodiscard]] Result<void> unless_stopped();

}  // namespace veltamore
