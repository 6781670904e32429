// Lines written out a piece at a time: to the file of -o, or to standard
// output.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "command/ending.hpp"
#include "command/output.hpp"
#include "command/output_file.hpp"
#include "veltamore/file.hpp"

namespace veltamore {

using Write = std::function<Result<void>(std::string_view)>;

// The lines are written in pieces of about this size.
inline constexpr std::size_t piece_size = std::size_t{1} << 20;

// Writes to the file when there is one, else to standard output.
[[nodiscard]] Write write_to(std::optional<OutputFile>& file, Output& output);

// Hands the piece to `write` once it is large enough, or at the end, and
// empties it; a stop signal received meanwhile is the ending.
[[nodiscard]] Result<void> write_piece(std::string& piece, Write const& write, bool last);

// Everything the file holds, from where it is read on.
[[nodiscard]] std::expected<std::string, IoError> read_whole(FileHandle const& file);

}  // namespace veltamore
