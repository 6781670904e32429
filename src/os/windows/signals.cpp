#include "veltamore/signals.hpp"

#include <atomic>

#include "os/windows/windows.hpp"

namespace veltamore {
namespace {

std::atomic<StopSignal> received{StopSignal::None};

// Runs on a thread that the system starts for the event. Handled: the
// process is not ended, the main thread stops the work and ends it.
BOOL WINAPI note_control_event(DWORD event) {
  StopSignal const signal = event == CTRL_C_EVENT ? StopSignal::Interrupt : StopSignal::Terminate;
  StopSignal expected = StopSignal::None;
  received.compare_exchange_strong(expected, signal);
  return TRUE;
}

}  // namespace

void install_stop_signals() { SetConsoleCtrlHandler(note_control_event, TRUE); }

StopSignal received_stop_signal() { return received.load(std::memory_order_relaxed); }

int signal_number(StopSignal signal) {
  switch (signal) {
    case StopSignal::None: return 0;
    case StopSignal::Interrupt: return 2;
    case StopSignal::Terminate: return 15;
    case StopSignal::Hangup: return 1;
    case StopSignal::Quit: return 3;
    case StopSignal::BrokenPipe: return 13;
  }
  return 0;
}

bool broken_pipe_ends_quietly() { return true; }

// No signal to raise: the status a shell would show for it.
int end_by_signal(StopSignal signal) { return 128 + signal_number(signal); }

}  // namespace veltamore
