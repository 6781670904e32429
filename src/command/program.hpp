// The veltamore command as a whole: from its arguments to its exit status.
#pragma once

#include <string>
#include <vector>

namespace veltamore {

// Arguments after the program's name, as bytes (Windows: WTF-8). Exit
// status: 0 when everything matched; 1 when something did not, could not
// be read, is new or has moved; 2 for a usage error or when the command
// cannot go on; 128 + N after the stop signal N (130 after Ctrl-C).
[[nodiscard]] int run_program(std::vector<std::string> arguments);

}  // namespace veltamore
