/*
 * Turns failures into the endings a command returns: each is one text for standard error, except
 * that a failure which is really a stop becomes the signal's ending, with an empty message, so
 * nothing is said.
 */
#include "command/ending.hpp"

#include "command/digest_line.hpp"
#include "veltamore/text.hpp"

namespace veltamore {

std::string reason(IoError const& error) {
  std::optional<std::int32_t> const code = error.os_code();
  // An error without a system code has just its own text.
  return code ? os_error_text(*code) : error.message();
}

std::string shown_name(std::string_view name) {
  std::string shown;
  append_shown_name(shown, name);
  return shown;
}

Ending failure_of(std::string_view name, IoError const& error) {
  if (error.is_stop()) {
    return stopped();
  }
  return Ending{concat(shown_name(name), ": ", reason(error))};
}

Ending stopped() { return Ending{"", received_stop_signal()}; }

Result<void> unless_stopped() {
  if (received_stop_signal() != StopSignal::None) {
    return std::unexpected(stopped());
  }
  return {};
}

}  // namespace veltamore
