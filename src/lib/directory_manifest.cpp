#include "veltamore/directory_manifest.hpp"

#include <vector>

#include "veltamore/directory.hpp"
#include "veltamore/file_digest.hpp"
#include "veltamore/utf8.hpp"

namespace veltamore {
namespace {

// One directory on the road from the top down to where the walk is.
struct Level {
  DirectoryListing listing;
  PathMetadata identity;
  std::size_t path_length;  // of this directory's path, in the walk's path buffer
  bool path_has_text;       // every file key below must be valid UTF-8 as a whole
};

// Depth first and pre-order: a subdirectory is walked completely where it is
// met. Links are followed, but a directory that is already on the road from
// the top (a link back to an ancestor) is not entered again, so the walk
// ends on every tree. Only regular files are read: pipes, sockets and
// devices are left out without being opened, and an entry that turns into
// something else between the listing and the open is taken for what the
// open finds.
class Walk {
 public:
  Walk(std::string_view top, Manifest& manifest) : path_(top), manifest_(manifest) {}

  std::expected<void, IoError> run(DirectoryListing top, PathMetadata identity) {
    road_.push_back(Level{std::move(top), identity, path_.size(), is_valid_utf8(path_)});
    while (!road_.empty()) {
      Level& level = road_.back();
      std::expected<std::optional<DirectoryEntry>, IoError> entry = next_entry(level.listing);
      if (!entry) {
        return std::unexpected(entry.error());
      }
      if (!*entry) {
        road_.pop_back();
        continue;
      }
      path_.resize(level.path_length);
      append_path_component(path_, (*entry)->name);
      if (std::expected<void, IoError> visited = visit(level, **entry); !visited) {
        return visited;
      }
    }
    return {};
  }

 private:
  // One metadata question per entry: the listing's word for a plain file or
  // directory, confirmed by the open descriptor, or a query that follows the
  // link (or the entry of a file system whose listings do not say).
  std::expected<void, IoError> visit(Level& level, DirectoryEntry entry) {
    EntryKind kind = entry.kind;
    if (kind == EntryKind::Link || kind == EntryKind::Unknown) {
      std::expected<PathMetadata, IoError> metadata = query_metadata_at(level.listing, entry);
      if (!metadata) {
        return {};  // gone, or a broken link: nothing to read
      }
      kind = kind_of(*metadata);
    }
    bool const has_text = level.path_has_text && is_valid_utf8(entry.name);
    if (kind == EntryKind::Special || (kind == EntryKind::RegularFile && !has_text)) {
      return {};
    }
    std::expected<OpenedEntry, IoError> opened = open_entry_at(level.listing, entry);
    if (!opened) {
      // A directory that cannot be listed fails the walk; a file that cannot
      // be read is left out, whatever the reason. So is an entry that cannot
      // even be asked about (in a directory that may be listed but not
      // searched): when only the listing said "directory", ask now.
      if (kind != EntryKind::Directory) {
        return {};
      }
      if (entry.kind == EntryKind::Directory) {
        std::expected<PathMetadata, IoError> metadata = query_metadata_at(level.listing, entry);
        if (!metadata || !metadata->is_directory()) {
          return {};
        }
      }
      return std::unexpected(opened.error());
    }
    switch (kind_of(opened->metadata)) {
      case EntryKind::Directory: return enter(std::move(*opened), has_text);
      case EntryKind::RegularFile:
        if (has_text) hash_file(std::move(opened->file), entry);
        return {};
      default: return {};
    }
  }

  static EntryKind kind_of(PathMetadata const& metadata) {
    if (metadata.is_directory()) return EntryKind::Directory;
    if (metadata.is_regular_file()) return EntryKind::RegularFile;
    return EntryKind::Special;
  }

  std::expected<void, IoError> enter(OpenedEntry directory, bool has_text) {
    for (Level const& ancestor : road_) {
      if (ancestor.identity.same_object(directory.metadata)) {
        return {};
      }
    }
    std::expected<DirectoryListing, IoError> listing = listing_of(std::move(directory.file));
    if (!listing) {
      return std::unexpected(listing.error());
    }
    road_.push_back(Level{std::move(*listing), directory.metadata, path_.size(), has_text});
    return {};
  }

  void hash_file(FileHandle file, DirectoryEntry entry) {
    std::expected<Digest, IoError> digest = digest_file(std::move(file), sha256_);
    if (!digest) {
      return;
    }
    std::size_t const directory_length = path_.size() - entry.name.size();
    manifest_.insert(path_, *digest, directory_length);
  }

  std::string path_;  // the path of the entry being visited
  Manifest& manifest_;
  std::vector<Level> road_;
  Sha256 sha256_;
};

}  // namespace

std::expected<Manifest, IoError> calculate_directory_manifest(std::string_view dir_path) {
  Manifest manifest;
  if (!path_exists(dir_path)) {
    return std::unexpected(IoError::static_message(ErrorKind::EntityNotFound,
                                                   "The specified directory does not exist"));
  }
  // The path is asked again: one that stopped being a directory meanwhile
  // gives an empty manifest.
  std::expected<PathMetadata, IoError> metadata = query_metadata(dir_path);
  if (!metadata || !metadata->is_directory()) {
    return manifest;
  }
  std::expected<DirectoryListing, IoError> top = open_listing(dir_path);
  if (!top) {
    return std::unexpected(top.error());
  }
  Walk walk(dir_path, manifest);
  if (std::expected<void, IoError> walked = walk.run(std::move(*top), *metadata); !walked) {
    return std::unexpected(walked.error());
  }
  return manifest;
}

}  // namespace veltamore
