// The signals that ask a program to stop, as its main thread sees them.
#pragma once

#include <cstdint>

namespace veltamore {

// BrokenPipe is never received: it is how a program ends whose standard
// output's reader has gone.
enum class StopSignal : std::uint8_t { None, Interrupt, Terminate, Hangup, Quit, BrokenPipe };

// Linux: SIGINT, SIGTERM, SIGHUP and SIGQUIT (unless the parent left them
// ignored) set a flag, and the system call that the main thread waits in
// (a read of a pipe, a write to a full one) fails with EINTR, so that it
// can look at the flag; SIGPIPE and SIGXFSZ are ignored, so that a write
// to a closed pipe or past the file-size limit fails (EPIPE, EFBIG) instead
// of ending the process before it has cleaned up.
// Windows: a console control handler sets the same flag for Ctrl-C
// (Interrupt) and for Ctrl-Break and the closing of the console
// (Terminate). Call it once, before any thread starts.
void install_stop_signals();

// The first stop signal received since, or None.
[[nodiscard]] StopSignal received_stop_signal();

// The signal's number as POSIX gives it (SIGINT 2, SIGTERM 15), on every
// platform: shells report a program ended by a signal as 128 + N.
[[nodiscard]] int signal_number(StopSignal signal);

// Whether a reader of standard output that has gone ends the program
// quietly, by BrokenPipe (Linux: unless the parent left SIGPIPE ignored,
// when it is an error like any other).
[[nodiscard]] bool broken_pipe_ends_quietly();

// For the end of the program, once it has cleaned up: Linux puts back the
// signal's default action and raises it again, so that the parent sees
// death by that signal (a shell loop ends on one Ctrl-C). Where that does
// not end the process (Windows), gives the exit status 128 + N.
[[nodiscard]] int end_by_signal(StopSignal signal);

}  // namespace veltamore
