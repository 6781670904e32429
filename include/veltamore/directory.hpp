// Directory listings and metadata. Paths are byte strings here, exactly as
// the system hands names over, so every listed name survives unchanged.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veltamore/file.hpp"
#include "veltamore/io_error.hpp"

namespace veltamore {

// What the system says of the object a path names once links are followed.
struct PathMetadata {
  std::uint32_t mode;
  std::uint64_t device;
  std::uint64_t inode;

  [[nodiscard]] bool is_directory() const;
  [[nodiscard]] bool is_regular_file() const;
  [[nodiscard]] bool same_object(PathMetadata const& other) const {
    return device == other.device && inode == other.inode;
  }
};

[[nodiscard]] std::expected<PathMetadata, IoError> query_metadata(std::string_view path);
// Neither reports why it said false.
[[nodiscard]] bool path_exists(std::string_view path);
[[nodiscard]] bool is_directory(std::string_view path);

// What a listing itself says an entry is. Only a plain directory or regular
// file is taken at its word (and checked again once opened); a link, or an
// entry of a file system that does not say, needs a metadata query.
enum class EntryKind : std::uint8_t { Unknown, Link, Directory, RegularFile, Special };

// One entry of a listing: a name other than "." and "..", 0-terminated,
// valid until the next call of next_entry on its listing.
struct DirectoryEntry {
  std::string_view name;
  EntryKind kind;
};

// An object opened through a listing, with what the open descriptor says it is.
struct OpenedEntry {
  FileHandle file;
  PathMetadata metadata;
};

// One open enumeration of one directory. Its directory also anchors the
// *_at operations below, which resolve an entry's name against it rather
// than the entry's whole path: no length limit, no repeated path walk.
class DirectoryListing {
 public:
  DirectoryListing(DirectoryListing&& other) noexcept
      : stream_(std::exchange(other.stream_, nullptr)) {}
  DirectoryListing& operator=(DirectoryListing&& other) noexcept {
    DirectoryListing dropped(std::exchange(stream_, std::exchange(other.stream_, nullptr)));
    return *this;
  }
  DirectoryListing(DirectoryListing const&) = delete;
  DirectoryListing& operator=(DirectoryListing const&) = delete;
  ~DirectoryListing() { close(); }

 private:
  friend std::expected<DirectoryListing, IoError> open_listing(std::string_view path);
  friend std::expected<std::optional<DirectoryEntry>, IoError> next_entry(DirectoryListing&);
  friend std::expected<PathMetadata, IoError> query_metadata_at(DirectoryListing const&,
                                                                DirectoryEntry);
  friend std::expected<OpenedEntry, IoError> open_entry_at(DirectoryListing const&,
                                                           DirectoryEntry);
  friend std::expected<DirectoryListing, IoError> listing_of(FileHandle directory);

  explicit DirectoryListing(DIR* stream) : stream_(stream) {}
  [[nodiscard]] int descriptor() const;
  void close();

  DIR* stream_;  // null once the listing has ended
};

// An empty path fails as a missing one, without a system call.
[[nodiscard]] std::expected<DirectoryListing, IoError> open_listing(std::string_view path);

// The next entry, or none at the end. The end and a failure both close the
// listing; every later call gives the end.
[[nodiscard]] std::expected<std::optional<DirectoryEntry>, IoError> next_entry(
    DirectoryListing& listing);

// The metadata of an entry, links followed.
[[nodiscard]] std::expected<PathMetadata, IoError> query_metadata_at(
    DirectoryListing const& parent, DirectoryEntry entry);

// Opens an entry (links followed) for reading and asks the open descriptor
// what it is. The open never waits, even for a pipe that has replaced the
// entry meanwhile. Opening a device can have effects of its own, so this is
// for entries known to be regular files or directories.
[[nodiscard]] std::expected<OpenedEntry, IoError> open_entry_at(DirectoryListing const& parent,
                                                             DirectoryEntry entry);

// The listing of an open directory, which it takes over.
[[nodiscard]] std::expected<DirectoryListing, IoError> listing_of(FileHandle directory);

// The directory's path, one separator unless the path is empty or already
// ends with one, and the name.
void append_path_component(std::string& path, std::string_view name);
[[nodiscard]] std::string join_path(std::string_view directory, std::string_view name);

// Windows rules for the same join, verbatim (\\?\) paths included.
[[nodiscard]] std::string join_windows_path(std::string_view directory, std::string_view name);

// The path as text: itself when it is valid UTF-8, else none.
[[nodiscard]] std::optional<std::string_view> path_text(std::string_view path);

}  // namespace veltamore
