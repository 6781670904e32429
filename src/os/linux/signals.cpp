#include "veltamore/signals.hpp"

#include <signal.h>

#include <atomic>

namespace veltamore {
namespace {

// Written by the handler alone, once; lock-free, so async-signal-safe.
std::atomic<StopSignal> received{StopSignal::None};
static_assert(std::atomic<StopSignal>::is_always_lock_free);

extern "C" void note_stop_signal(int number) {
  StopSignal expected = StopSignal::None;
  received.compare_exchange_strong(
      expected, number == SIGINT ? StopSignal::Interrupt : StopSignal::Terminate);
}

// A signal that the parent left ignored stays ignored, as a background
// job's Ctrl-C is.
void handle(int number) {
  struct sigaction before = {};
  if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
    return;
  }
  struct sigaction action = {};
  action.sa_handler = note_stop_signal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting system call fails with EINTR
  ::sigaction(number, &action, nullptr);
}

}  // namespace

void install_stop_signals() {
  handle(SIGINT);
  handle(SIGTERM);
  struct sigaction ignored = {};
  ignored.sa_handler = SIG_IGN;
  ::sigemptyset(&ignored.sa_mask);
  ::sigaction(SIGPIPE, &ignored, nullptr);
}

StopSignal received_stop_signal() { return received.load(std::memory_order_relaxed); }

int signal_number(StopSignal signal) {
  switch (signal) {
    case StopSignal::None: return 0;
    case StopSignal::Interrupt: return SIGINT;
    case StopSignal::Terminate: return SIGTERM;
  }
  return 0;
}

}  // namespace veltamore
