// The commands: hash, manifest, check and merge. Each gives its exit status (0
// when everything matched, 1 when something did not or could not be read),
// or the ending of a command that could not go on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_line.hpp"
#include "command/ending.hpp"
#include "veltamore/jobs.hpp"

namespace veltamore {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;

[[nodiscard]] Result<int> run_hash(HashOptions const& options);
[[nodiscard]] Result<int> run_manifest(ManifestOptions const& options);
[[nodiscard]] Result<int> run_check(CheckOptions const& options);
[[nodiscard]] Result<int> run_merge(MergeOptions const& options);

// --- shared by the commands

// Where a file that a list or the command line names is read: "-" is
// standard input, as in sha256sum.
[[nodiscard]] std::string readable_path(std::string_view name);

// How many workers read a list of files: `jobs`, or every usable processor;
// but one when standard input is among them more than once, so that it is
// read once, in its turn.
[[nodiscard]] std::size_t list_workers(std::optional<std::size_t> jobs,
                                       std::vector<std::string> const& paths);
[[nodiscard]] std::size_t workers(std::optional<std::size_t> jobs);

// "1 file", "2 files".
[[nodiscard]] std::string counted(std::size_t count, std::string_view one, std::string_view many);

}  // namespace veltamore
