// The veltamore command as a whole: from its arguments to its exit status.
#pragma once

#include <string>
#include <vector>

namespace veltamore {

// Arguments after the program's name, as bytes (Windows: WTF-8). Exit
// status: 0 when everything matched; 1 when something did not, could not
// be read, is new or has moved; 2 for a usage error or when the command
// cannot go on. After the stop signal N (and SIGPIPE on standard output),
// once cleaned up, the program dies of that signal (Linux), which a shell
// shows as 128 + N; on Windows that is the exit status (130 after Ctrl-C).
[[nodiscard]] int run_program(std::vector<std::string> arguments);

}  // namespace veltamore
