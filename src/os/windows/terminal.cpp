#include "veltamore/terminal.hpp"

#include "os/windows/windows.hpp"

namespace veltamore {

// A console sends no signal when its window changes: the width is asked
// each time.
std::size_t standard_error_width() {
  CONSOLE_SCREEN_BUFFER_INFO information = {};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &information)) {
    return 0;
  }
  return static_cast<std::size_t>(information.srWindow.Right - information.srWindow.Left + 1);
}

// A process has one console at most: standard output writes to it when it
// is a console at all.
bool standard_output_shares_the_terminal() {
  HANDLE const output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode);
}

}  // namespace veltamore
