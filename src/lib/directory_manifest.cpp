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
// devices are left out without being opened.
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
  std::expected<void, IoError> visit(Level& level, DirectoryEntry entry) {
    std::expected<PathMetadata, IoError> metadata = query_metadata_at(level.listing, entry);
    if (!metadata) {
      return {};  // gone, or a broken link: nothing to read
    }
    if (metadata->is_directory()) {
      return enter(level, entry, *metadata);
    }
    if (metadata->is_regular_file() && level.path_has_text && is_valid_utf8(entry.name)) {
      hash_file(level, entry);
    }
    return {};
  }

  std::expected<void, IoError> enter(Level& level, DirectoryEntry entry, PathMetadata identity) {
    for (Level const& ancestor : road_) {
      if (ancestor.identity.same_object(identity)) {
        return {};
      }
    }
    std::expected<DirectoryListing, IoError> listing = open_listing_at(level.listing, entry);
    if (!listing) {
      return std::unexpected(listing.error());
    }
    bool const has_text = level.path_has_text && is_valid_utf8(entry.name);
    // `level` refers into road_, which this may reallocate: it is not used after.
    road_.push_back(Level{std::move(*listing), identity, path_.size(), has_text});
    return {};
  }

  // A file that cannot be opened or read is left out, whatever the reason.
  void hash_file(Level const& level, DirectoryEntry entry) {
    std::expected<FileHandle, IoError> file = open_regular_file_at(level.listing, entry);
    if (!file) {
      return;
    }
    std::expected<Digest, IoError> digest = digest_file(std::move(*file), sha256_);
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
