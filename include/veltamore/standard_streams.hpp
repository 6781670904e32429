// A program's standard streams, beside the core's plain writes to standard
// error (process.hpp).
#pragma once

#include <expected>

#include "veltamore/file.hpp"
#include "veltamore/io_error.hpp"

namespace veltamore {

enum class StandardStream : std::uint8_t { Input, Output };

// A handle of its own on the stream: a duplicate, so that reading and
// writing it is reading and writing the stream, and closing it closes
// nothing else.
[[nodiscard]] std::expected<FileHandle, IoError> duplicate_standard_stream(StandardStream stream);

// Whether standard error is a terminal that can show a progress line,
// redrawn after a carriage return and cleared with ESC [ K. On Windows, a
// console, whose processing of those sequences this turns on.
[[nodiscard]] bool standard_error_shows_progress();

}  // namespace veltamore
