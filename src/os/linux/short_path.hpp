// Paths of any length, in the pieces the system takes.
#pragma once

#include <fcntl.h>

#include <expected>
#include <string_view>

#include "veltamore/file.hpp"
#include "veltamore/io_error.hpp"
#include "veltamore/native_path.hpp"

namespace veltamore {

// A path as the system can take it in one call: relative to a directory
// that is open, and shorter than PATH_MAX.
struct ShortPath {
  FileHandle directory;  // none: relative to the base that was given
  int base;
  NativePath path;

  [[nodiscard]] int at() const { return directory ? directory.get() : base; }
};

// `path`, relative to the directory `base` (AT_FDCWD: the working one).
// The system refuses a path of PATH_MAX bytes or more as a whole, though the
// walk builds such paths for files deep in a tree; such a path is opened
// piece by piece: each piece ends before a slash and is shorter than the
// limit, and is opened (for searching only) relative to the directory of
// the piece before. The system resolves every piece, links and ".."
// included, as it would have resolved the whole path, so a failure is the
// one the whole path would give; a single name too long for the system
// still fails as too long, when the short path is used. A path holding
// U+0000 fails before any system call.
[[nodiscard]] std::expected<ShortPath, IoError> shorten_path(int base, std::string_view path);

// One openat, made again when a signal interrupts it.
[[nodiscard]] std::expected<FileHandle, IoError> open_at(int directory, char const* path,
                                                         int flags);

// Opens `path` (relative to `base`) whatever its length.
[[nodiscard]] std::expected<FileHandle, IoError> open_path(int base, std::string_view path,
                                                           int flags);

}  // namespace veltamore
