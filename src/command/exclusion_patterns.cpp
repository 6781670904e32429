/*
 * Gathers a walk's exclusion patterns into one list and, after the walk, names those without a
 * match. Order matters: say_unmatched pairs each pattern with the flag at the same index.
 */
#include "command/exclusion_patterns.hpp"

#include "command/pieces.hpp"
#include "veltamore/file.hpp"
#include "veltamore/text.hpp"

namespace veltamore {

std::vector<std::string> patterns_of_lines(std::string_view text) {
  std::vector<std::string> patterns;
  while (!text.empty()) {
    std::size_t const end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // A last line without a line feed has its end at text.size(), so end + 1 must be capped: for
    // "b", end is 1 and min(2, 1) removes one byte.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    // Tested after the CR is gone, so a line holding just a CR counts as blank.
    if (!line.empty() && !line.starts_with('#')) {
      patterns.emplace_back(line);
    }
  }
  return patterns;
}

Result<std::vector<std::string>> exclusion_patterns(WalkOptions const& walk) {
  std::vector<std::string> patterns = walk.exclusions;
  for (std::string const& name : walk.exclusion_files) {
    std::expected<FileHandle, IoError> file = open_for_reading(name);
    if (!file) {
      return std::unexpected(failure_of(name, file.error()));
    }
    std::expected<std::string, IoError> text = read_whole(*file);
    if (!text) {
      return std::unexpected(failure_of(name, text.error()));
    }
    std::vector<std::string> read = patterns_of_lines(*text);
    patterns.insert(patterns.end(), std::make_move_iterator(read.begin()),
                    std::make_move_iterator(read.end()));
  }
  return patterns;
}

void say_unmatched(Output& output, std::vector<std::string> const& patterns,
                   std::vector<bool> const& matched) {
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    // A pattern with no flag of its own counts as unmatched.
    if (i >= matched.size() || !matched[i]) {
      output.error(concat("exclusion '", patterns[i], "' matched nothing"));
    }
  }
}

}  // namespace veltamore
