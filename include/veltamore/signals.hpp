// The signals that ask a program to stop, as its main thread sees them.
#pragma once

#include <cstdint>

namespace veltamore {

enum class StopSignal : std::uint8_t { None, Interrupt, Terminate };

// Linux: SIGINT and SIGTERM (unless the parent left them ignored) set a
// flag, and the system call that the main
// thread waits in (a read of a pipe, a write to a full one) fails with
// EINTR, so that it can look at the flag; SIGPIPE is ignored, so that a
// write to a closed pipe fails with EPIPE instead of ending the process.
// Windows: a console control handler sets the same flag for Ctrl-C
// (Interrupt) and for Ctrl-Break and the closing of the console
// (Terminate). Call it once, before any thread starts.
void install_stop_signals();

// The first stop signal received since, or None.
[[nodiscard]] StopSignal received_stop_signal();

// The signal's number as POSIX gives it (SIGINT 2, SIGTERM 15), on every
// platform: shells report a program ended by a signal as 128 + N.
[[nodiscard]] int signal_number(StopSignal signal);

}  // namespace veltamore
