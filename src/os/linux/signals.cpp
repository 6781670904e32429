#include "veltamore/signals.hpp"

#include <signal.h>

#include <atomic>

namespace veltamore {
namespace {

// Written by the handler alone, once; lock-free, so async-signal-safe.
std::atomic<StopSignal> received{StopSignal::None};
static_assert(std::atomic<StopSignal>::is_always_lock_free);

bool broken_pipe_kills = true;  // the parent's choice, read before it is overridden

StopSignal stop_signal_of(int number) {
  switch (number) {
    case SIGINT: return StopSignal::Interrupt;
    case SIGHUP: return StopSignal::Hangup;
    case SIGQUIT: return StopSignal::Quit;
    case SIGPIPE: return StopSignal::BrokenPipe;
    default: return StopSignal::Terminate;
  }
}

extern "C" void note_stop_signal(int number) {
  StopSignal expected = StopSignal::None;
  received.compare_exchange_strong(expected, stop_signal_of(number));
}

bool left_ignored(int number) {
  struct sigaction before = {};
  return ::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN;
}

// A signal that the parent left ignored stays ignored, as a background
// job's Ctrl-C is.
void handle(int number) {
  if (left_ignored(number)) {
    return;
  }
  struct sigaction action = {};
  action.sa_handler = note_stop_signal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting system call fails with EINTR
  ::sigaction(number, &action, nullptr);
}

void ignore(int number) {
  struct sigaction ignored = {};
  ignored.sa_handler = SIG_IGN;
  ::sigemptyset(&ignored.sa_mask);
  ::sigaction(number, &ignored, nullptr);
}

}  // namespace

void install_stop_signals() {
  handle(SIGINT);
  handle(SIGTERM);
  handle(SIGHUP);
  handle(SIGQUIT);
  broken_pipe_kills = !left_ignored(SIGPIPE);
  ignore(SIGPIPE);
  ignore(SIGXFSZ);
}

StopSignal received_stop_signal() { return received.load(std::memory_order_relaxed); }

int signal_number(StopSignal signal) {
  switch (signal) {
    case StopSignal::None: return 0;
    case StopSignal::Interrupt: return SIGINT;
    case StopSignal::Terminate: return SIGTERM;
    case StopSignal::Hangup: return SIGHUP;
    case StopSignal::Quit: return SIGQUIT;
    case StopSignal::BrokenPipe: return SIGPIPE;
  }
  return 0;
}

bool broken_pipe_ends_quietly() { return broken_pipe_kills; }

int end_by_signal(StopSignal signal) {
  int const number = signal_number(signal);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  return 128 + number;  // only if the signal did not end the process
}

}  // namespace veltamore
