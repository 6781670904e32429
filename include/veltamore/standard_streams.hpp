// A program's standard streams, beside the core's plain writes to standard
// error (process.hpp).
#pragma once

#include <expected>

#include "veltamore/file.hpp"
#include "veltamore/io_error.hpp"

namespace veltamore {

enum class StandardStream : std::uint8_t { Input, Output };

// Call first, before anything is opened. Linux: a standard stream that the
// parent left closed is opened on /dev/null, so that no file the program
// opens takes its number (a message for standard error would land in it);
// standard error is then a sink, and standard input and output count as
// closed for duplicate_standard_stream. Windows: nothing to do.
void guard_standard_streams();

// A handle of its own on the stream: a duplicate, so that reading and
// writing it is reading and writing the stream, and closing it closes
// nothing else. A closed stream, and a standard output open for reading
// only, fail as a bad descriptor (EBADF, ERROR_INVALID_HANDLE).
[[nodiscard]] std::expected<FileHandle, IoError> duplicate_standard_stream(StandardStream stream);

// Another handle on the same open file, sharing its position.
[[nodiscard]] std::expected<FileHandle, IoError> duplicate_handle(FileHandle const& file);

// Whether standard error is a terminal that can show a progress line,
// redrawn after a carriage return and cleared with ESC [ K. On Windows, a
// console, whose processing of those sequences this turns on.
[[nodiscard]] bool standard_error_shows_progress();

}  // namespace veltamore
