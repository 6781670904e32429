// Directory listings and metadata. Paths are held in the module's own form
// (bytes on Linux, WTF-8 on Windows), so every listed name survives unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veltamore/file.hpp"
#include "veltamore/io_error.hpp"

namespace veltamore {

// What a listing says an entry is, or what a metadata query found. Only a
// plain directory or regular file of a listing is taken at its word (and
// checked again once opened); a link, or an entry of a file system that
// does not say, needs a metadata query.
enum class EntryKind : std::uint8_t { Unknown, Link, Directory, RegularFile, Special };

// Which object a path names, so that a walk can tell a directory it is
// already in. Linux: device and inode. Windows: volume serial number and
// file index.
struct FileIdentity {
  std::uint64_t device;
  std::uint64_t index;
  bool operator==(FileIdentity const&) const = default;
};

// What the system says of the object a path names once links are followed.
struct PathMetadata {
  EntryKind kind;  // Directory, RegularFile or Special; Link when not followed
  FileIdentity identity;

  [[nodiscard]] bool is_directory() const { return kind == EntryKind::Directory; }
  [[nodiscard]] bool is_regular_file() const { return kind == EntryKind::RegularFile; }
};

[[nodiscard]] std::expected<PathMetadata, IoError> query_metadata(std::string_view path);
// True when the metadata can be had, whatever the object; never says why not.
[[nodiscard]] bool path_exists(std::string_view path);

// One entry of a listing: a name other than "." and "..", 0-terminated,
// valid until the next call of next_entry on its listing.
struct DirectoryEntry {
  std::string_view name;
  EntryKind kind;
};

// One open enumeration of one directory. Its state is the platform's own
// (a directory stream on Linux, a search handle and the record it delivered
// first on Windows). A listing that has been moved from has ended.
class DirectoryListing {
 public:
  struct State;

  explicit DirectoryListing(std::unique_ptr<State> state);
  DirectoryListing(DirectoryListing&& other) noexcept;
  DirectoryListing& operator=(DirectoryListing&& other) noexcept;
  DirectoryListing(DirectoryListing const&) = delete;
  DirectoryListing& operator=(DirectoryListing const&) = delete;
  ~DirectoryListing();

  [[nodiscard]] State* state() const { return state_.get(); }

 private:
  std::unique_ptr<State> state_;
};

// An empty path fails as a missing one, without a system call. A path of
// any length is opened (Linux: piece by piece when it is too long for one
// system call).
[[nodiscard]] std::expected<DirectoryListing, IoError> open_listing(std::string_view path);

// A directory opened to be listed, or to reach its entries, and which
// object it is.
struct OpenedDirectory {
  DirectoryListing listing;
  FileIdentity identity;
};

// The directory at `path`, as open_listing opens it.
[[nodiscard]] std::expected<OpenedDirectory, IoError> open_directory(std::string_view path);

// The next entry, or none at the end. After the end or a failure every
// later call gives the end; the entry operations below still work on the
// listing's entries until the listing is released, so that entries read
// ahead can be visited after the listing has run out.
[[nodiscard]] std::expected<std::optional<DirectoryEntry>, IoError> next_entry(
    DirectoryListing& listing);

// The operations below take an entry of an open listing together with the
// whole path that the walk built for it. Linux resolves the name against
// the listing's open directory (no length limit, no repeated path walk);
// Windows uses the path. Several threads may use one listing's entries at
// once, as long as only one of them calls next_entry.

// Whether an operation on an entry that is a link acts on what the link
// leads to or on the link itself.
enum class Links : std::uint8_t { Followed, NotFollowed };

// The metadata of an entry; with Links::NotFollowed a link is of kind Link.
[[nodiscard]] std::expected<PathMetadata, IoError> query_metadata_at(
    DirectoryListing const& parent, DirectoryEntry entry, std::string_view path, Links links);

// An entry opened for reading, with what the open object is.
struct OpenedEntry {
  FileHandle file;
  PathMetadata metadata;
};

// Opens an entry for reading and tells what it is. The open never waits,
// even for a pipe that has replaced the entry meanwhile. Opening a device
// can have effects of its own, so this is for entries known to be regular
// files or directories, and `entry.kind` says which. With
// Links::NotFollowed, an entry that has become a link meanwhile is not
// opened (Linux: it fails with ELOOP; Windows decides by the listing).
[[nodiscard]] std::expected<OpenedEntry, IoError> open_entry_at(DirectoryListing const& parent,
                                                             DirectoryEntry entry,
                                                             std::string_view path, Links links);

// A directory below one that is open, opened again: `relative` names it
// from there (names separated by slashes), `path` is its whole path. With
// Links::NotFollowed no name on the way is opened through a link (Linux:
// one name at a time, and a link fails with ENOTDIR). Windows opens
// `path`, with only its last name not followed.
[[nodiscard]] std::expected<OpenedDirectory, IoError> open_directory_below(
    DirectoryListing const& base, std::string_view relative, std::string_view path, Links links);

// The directory that holds an open one now (its ".."); `path` is where the
// walk found it. Whether that is still the same directory is for the
// caller to tell by its identity.
[[nodiscard]] std::expected<OpenedDirectory, IoError> open_parent_directory(
    DirectoryListing const& child, std::string_view path);

// The listing of a directory that open_entry_at opened; it takes the
// handle over.
[[nodiscard]] std::expected<DirectoryListing, IoError> listing_of(FileHandle directory,
                                                                std::string_view path);

// Whether the path can be handed to the system as it is (Linux: shorter
// than PATH_MAX; Windows makes every path absolute and long-path safe).
// Longer paths are reached only through the listings on their road.
[[nodiscard]] bool openable_by_path(std::string_view path);

// Appends one separator unless the path is empty or already ends with one
// (or, on Windows, is a bare drive such as C:), then the name.
void append_path_component(std::string& path, std::string_view name);

// The Windows rules for that join, verbatim (\\?\) paths included. Pure
// text rules, built everywhere so that they stay tested.
[[nodiscard]] std::string join_windows_path(std::string_view directory, std::string_view name);

}  // namespace veltamore
