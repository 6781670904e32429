// The exclusions of a walk as the command line gives them: --exclude
// patterns and the files of --exclude-from.
#pragma once

#include <string>
#include <vector>

#include "command/command_line.hpp"
#include "command/ending.hpp"
#include "command/output.hpp"

namespace veltamore {

// The patterns of --exclude, then those of each --exclude-from file, one a
// line: blank lines and lines that begin with '#' are skipped, and a CR
// before the line feed is dropped.
[[nodiscard]] Result<std::vector<std::string>> exclusion_patterns(WalkOptions const& walk);

// The patterns of a file of --exclude-from, as above.
[[nodiscard]] std::vector<std::string> patterns_of_lines(std::string_view text);

// "exclusion 'P' matched nothing" for each pattern that did not, on
// standard error.
void say_unmatched(Output& output, std::vector<std::string> const& patterns,
                   std::vector<bool> const& matched);

}  // namespace veltamore
