// The one walk of a directory tree, shared by the manifest and the command's
// engine. The walk decides what each entry is and opens what is to be read;
// its visitor decides what becomes of every file and of every entry that is
// not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "veltamore/directory.hpp"
#include "veltamore/file.hpp"
#include "veltamore/io_error.hpp"

namespace veltamore {

// Why the walk did not read an entry.
enum class NotRead : std::uint8_t {
  Special,     // a pipe, socket or device, never opened
  NoText,      // a file whose path is not valid UTF-8, when the walk wants text
  Cycle,       // a directory already on the road from the top (a link back)
  Gone,        // vanished since it was listed, a broken link, or not searchable
  Unreadable,  // a regular file that could not be opened
  Unlistable,  // a directory that could not be opened or listed to its end
};

class WalkVisitor {
 public:
  // A regular file, open for reading. `path` lasts for the call; its first
  // `directory_length` bytes are the path of the file's directory. A failure
  // ends the walk with it.
  virtual std::expected<void, IoError> file(std::string_view path, std::size_t directory_length,
                                            FileHandle file) = 0;

  // An entry that is not read, with the system's error where there is one.
  // A failure ends the walk with it; otherwise the walk goes on without the
  // entry (a directory that could not be listed to its end is left there).
  virtual std::expected<void, IoError> not_read(std::string_view path, NotRead why,
                                                IoError const* error) = 0;

 protected:
  ~WalkVisitor() = default;
};

struct WalkRules {
  bool text_paths_only;  // files whose paths are not valid UTF-8 are NoText
};

// Walks the directory `top` (whose metadata the caller has) depth first and
// pre-order, following links, and hands every entry below it to the
// visitor. A directory already on the road from the top is not entered
// again, so the walk ends on every tree; only regular files are opened to be
// read. A top that cannot be listed fails the walk; so does a stop request
// (between entries, or in a system call that a signal interrupted).
[[nodiscard]] std::expected<void, IoError> walk_tree(std::string_view top,
                                                     PathMetadata const& top_metadata,
                                                     WalkVisitor& visitor, WalkRules rules);

}  // namespace veltamore
