// The terminal that standard error shows, for a line drawn in place.
#pragma once

#include <cstddef>

namespace veltamore {

// The terminal's width in columns, or 0 when it is not known. Linux: asked
// of the terminal once, and again after each SIGWINCH, whose handler the
// first call installs (with SA_RESTART, so that no system call fails for a
// resize); call it first from the main thread. Windows: the console
// window's width, asked each time.
[[nodiscard]] std::size_t standard_error_width();

// Whether standard output writes to the same terminal as standard error,
// so that what it writes lands where the line is drawn.
[[nodiscard]] bool standard_output_shares_the_terminal();

}  // namespace veltamore
