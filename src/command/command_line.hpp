// The command line of the veltamore command: what each command was asked
// to do, or what to answer at once (help, the version, a usage error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veltamore/shard.hpp"

namespace veltamore {

// How lists are written.
struct ListStyle {
  bool tagged = false;
  bool zero_terminated = false;
};

// The options of a walk.
struct WalkOptions {
  std::vector<std::string> exclusions;
  std::vector<std::string> exclusion_files;  // --exclude-from
  bool follow_links = true;
  bool verbose = false;
};

struct HashOptions {
  std::vector<std::string> files;  // none: standard input
  ListStyle style;
  std::optional<std::size_t> jobs;
};

struct ManifestOptions {
  std::vector<std::string> directories;  // none: with -C, all of it
  std::optional<std::string> base;        // -C
  bool relative = false;
  std::optional<std::string> output;
  ListStyle style;
  bool json = false;
  std::optional<std::size_t> jobs;
  WalkOptions walk;
  bool no_progress = false;
  std::optional<Shard> shard;
  bool record_options = false;  // a first comment line that says how the walk was made
};

// What a check says: everything, failures only, nothing but errors, or
// everything with a warning for each line that is not a digest line.
enum class CheckReport : std::uint8_t { All, Quiet, Status, Warn };

struct CheckOptions {
  std::string list = "-";
  std::optional<std::string> base;  // -C
  std::vector<std::string> new_directories;
  bool ignore_missing = false;
  CheckReport report = CheckReport::All;
  bool strict = false;
  bool allow_empty = false;
  bool zero_terminated = false;
  std::optional<std::size_t> jobs;
  WalkOptions walk;
  bool no_progress = false;
  std::optional<Shard> shard;
};

struct MergeOptions {
  std::vector<std::string> parts;
  std::optional<std::string> output;
  ListStyle style;  // what the parts must be; what is not asked for is found from them
};

using CommandOptions = std::variant<HashOptions, ManifestOptions, CheckOptions, MergeOptions>;

// An answer given without running a command: the text and where it goes.
struct Answer {
  std::string text;
  bool to_standard_output;
  int status;
};

// The command and its options, or the answer. Arguments are the program's,
// after its name, as bytes (Windows: WTF-8).
[[nodiscard]] std::variant<CommandOptions, Answer> parse_command_line(
    std::vector<std::string> arguments);

// The one line of a usage error, "MESSAGE (see 'veltamore COMMAND --help')",
// with status 2; its text without "veltamore: ".
[[nodiscard]] Answer usage_error(std::string_view command, std::string_view message);
[[nodiscard]] std::string usage_message(std::string_view command, std::string_view message);

}  // namespace veltamore
