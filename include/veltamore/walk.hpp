// The one walk of a directory tree, shared by the module's manifest and the
// command's jobs. The walk decides what each entry is and opens what is to be read;
// its visitor decides what becomes of every file and of every entry that is
// not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "veltamore/directory.hpp"
#include "veltamore/exclusion.hpp"
#include "veltamore/file.hpp"
#include "veltamore/io_error.hpp"
#include "veltamore/shard.hpp"

namespace veltamore {

// Why the walk did not read an entry.
enum class NotRead : std::uint8_t {
  Special,     // a pipe, socket or device, never opened
  NoText,      // a file whose path is not valid UTF-8, when the walk wants text
  Cycle,       // a directory already on the road from the top (a link back)
  Gone,        // vanished since it was listed, a broken link, or not searchable;
               // or a directory opened again that is not the one listed (with
               // the error "The directory changed during the walk")
  Unreadable,  // a regular file that could not be opened
  Unlistable,  // a directory that could not be opened or listed to its end
  Link,        // a link, when links are not followed
  Excluded,    // matched an exclusion; a directory is not entered
};

class WalkVisitor {
 public:
  // A regular file, open for reading, and the identity of what was opened.
  // `path` lasts for the call; its first `directory_length` bytes are the
  // path of the file's directory. A failure ends the walk with it.
  virtual std::expected<void, IoError> file(std::string_view path, std::size_t directory_length,
                                            FileHandle file, FileIdentity identity) = 0;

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
  bool follow_links = true;
  // Entries it excludes are not looked at; null excludes nothing. Its
  // patterns see paths relative to the top.
  Exclusions const* exclusions = nullptr;
  // Only the entries of this shard, by their paths relative to the top, are
  // visited: other files are not opened, and nothing is reported of other
  // entries. Directories are listed all the same, for what lies below them.
  std::optional<Shard> shard = std::nullopt;
};

// Walks the directory `top` (whose metadata the caller has) depth first and
// pre-order on the calling thread, and hands every entry below it to the
// visitor. Links are followed unless the rules say otherwise; a directory
// already on the road from the top is not entered again, so the walk ends
// on every tree; only regular files are opened to be read. However deep
// the tree, only a few dozen listings are open at a time: the ones in
// between are closed and opened again on the way back. A top that cannot
// be listed fails the walk; so does a stop request (between entries, or in
// a system call that a signal interrupted).
[[nodiscard]] std::expected<void, IoError> walk_tree(std::string_view top,
                                                     PathMetadata const& top_metadata,
                                                     WalkVisitor& visitor, WalkRules rules);

// The same walk shared by several threads, each with a visitor of its own.
// Each thread walks depth first from where it began, holding the listings
// on its own road; while other threads wait for work, it hands them entries
// of the directory it is in (a few files, or one subdirectory), named by
// path, so that no descriptor ever passes between threads (each may have a
// descriptor table of its own). The thread that takes them opens that
// directory again from its own opening of the top, name by name and
// through no link when links are not followed, and reads none of them
// unless what it opened is the directory that was listed (by identity):
// entries are never read from a directory that replaced it, or that a link
// put in its place. Every entry is visited once, by one of the threads;
// the order is whatever the threads make of it.
class SharedWalk {
 public:
  // Nothing is opened yet: the first thread to take part lists the top.
  // `batch` is how many files are handed over at a time.
  [[nodiscard]] static std::unique_ptr<SharedWalk> open(std::string_view top,
                                                        PathMetadata const& top_metadata,
                                                        WalkRules rules, std::size_t batch);

  SharedWalk(SharedWalk const&) = delete;
  SharedWalk& operator=(SharedWalk const&) = delete;
  ~SharedWalk();

  // The calling thread's share of the walk: it visits entries until none is
  // left anywhere, waiting while other threads may still hand out more. The
  // first failure, from any thread (a top that cannot be listed, a
  // visitor's failure, a stop), ends every share, and every share gives it.
  [[nodiscard]] std::expected<void, IoError> take_part(WalkVisitor& visitor);

  struct State;

 private:
  friend std::expected<void, IoError> walk_tree(std::string_view, PathMetadata const&,
                                                WalkVisitor&, WalkRules);
  explicit SharedWalk(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace veltamore
