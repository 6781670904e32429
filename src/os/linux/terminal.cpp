#include "veltamore/terminal.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace veltamore {
namespace {

// Set by the handler, cleared by the one thread that asks for the width.
std::atomic<bool> resized{true};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void note_resize(int) { resized.store(true, std::memory_order_relaxed); }

void watch_resizes() {
  struct sigaction action = {};
  action.sa_handler = note_resize;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a resize interrupts nothing
  ::sigaction(SIGWINCH, &action, nullptr);
}

std::size_t asked_width() {
  struct winsize size = {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

}  // namespace

std::size_t standard_error_width() {
  static bool const watched = (watch_resizes(), true);
  static std::size_t width = 0;
  static_cast<void>(watched);
  if (resized.exchange(false, std::memory_order_relaxed)) {
    width = asked_width();
  }
  return width;
}

bool standard_output_shares_the_terminal() {
  struct stat output = {};
  struct stat error = {};
  return ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1 &&
         ::fstat(STDOUT_FILENO, &output) == 0 && ::fstat(STDERR_FILENO, &error) == 0 &&
         output.st_rdev == error.st_rdev;
}

}  // namespace veltamore
