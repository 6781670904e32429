#include "veltamore/walk.hpp"

#include <string>
#include <vector>

#include "veltamore/stop.hpp"
#include "veltamore/utf8.hpp"

namespace veltamore {
namespace {

// One directory on the road from the top down to where the walk is.
struct Level {
  DirectoryListing listing;
  FileIdentity identity;
  std::size_t path_length;  // of this directory's path, in the walk's path buffer
  bool path_has_text;       // every path below must be valid UTF-8 as a whole
};

EntryKind kind_of(PathMetadata const& metadata) {
  if (metadata.is_directory()) return EntryKind::Directory;
  if (metadata.is_regular_file()) return EntryKind::RegularFile;
  return EntryKind::Special;
}

// An entry that turns into something else between the listing and the open
// is taken for what the open finds.
class Walk {
 public:
  Walk(std::string_view top, WalkVisitor& visitor, WalkRules rules)
      : path_(top), visitor_(visitor), rules_(rules) {}

  std::expected<void, IoError> run(DirectoryListing top, FileIdentity identity) {
    road_.push_back(Level{std::move(top), identity, path_.size(), is_valid_utf8(path_)});
    while (!road_.empty()) {
      if (stop_requested()) {
        return std::unexpected(IoError::stopped());
      }
      Level& level = road_.back();
      std::expected<std::optional<DirectoryEntry>, IoError> entry = next_entry(level.listing);
      if (!entry || !*entry) {
        std::size_t const path_length = level.path_length;
        road_.pop_back();
        if (!entry) {
          path_.resize(path_length);
          if (auto reported = not_read(NotRead::Unlistable, &entry.error()); !reported) {
            return reported;
          }
        }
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
  // directory, confirmed once it is open, or a query that follows the link
  // (or the entry of a file system whose listings do not say).
  std::expected<void, IoError> visit(Level& level, DirectoryEntry entry) {
    EntryKind const listed = entry.kind;
    if (entry.kind == EntryKind::Link || entry.kind == EntryKind::Unknown) {
      std::expected<PathMetadata, IoError> metadata = query_metadata_at(level.listing, entry, path_);
      if (!metadata) {
        return not_read(NotRead::Gone, &metadata.error());
      }
      entry.kind = kind_of(*metadata);
    }
    if (entry.kind == EntryKind::Special) {
      return not_read(NotRead::Special, nullptr);
    }
    bool const has_text = level.path_has_text && is_valid_utf8(entry.name);
    if (entry.kind == EntryKind::RegularFile && rules_.text_paths_only && !has_text) {
      return not_read(NotRead::NoText, nullptr);
    }
    std::expected<OpenedEntry, IoError> opened = open_entry_at(level.listing, entry, path_);
    if (!opened) {
      return not_opened(level, entry, listed, opened.error());
    }
    switch (kind_of(opened->metadata)) {
      case EntryKind::Directory: return enter(std::move(*opened), has_text);
      case EntryKind::RegularFile:
        if (rules_.text_paths_only && !has_text) {
          return not_read(NotRead::NoText, nullptr);
        }
        return visitor_.file(path_, path_.size() - entry.name.size(), std::move(opened->file));
      default: return not_read(NotRead::Special, nullptr);
    }
  }

  // A file that cannot be opened is unreadable. A directory that cannot be
  // opened is unlistable, unless it has gone meanwhile or cannot even be
  // asked about (in a directory that may be listed but not searched): when
  // only the listing said "directory", ask now.
  std::expected<void, IoError> not_opened(Level& level, DirectoryEntry entry, EntryKind listed,
                                          IoError const& error) {
    if (error.is_stop()) {  // at once: the question below would ask the stop check again
      return std::unexpected(error);
    }
    if (entry.kind != EntryKind::Directory) {
      return not_read(NotRead::Unreadable, &error);
    }
    if (error.kind() == ErrorKind::EntityNotFound) {
      return not_read(NotRead::Gone, &error);
    }
    if (listed == EntryKind::Directory) {
      std::expected<PathMetadata, IoError> metadata = query_metadata_at(level.listing, entry, path_);
      if (!metadata) {
        return not_read(NotRead::Gone, &metadata.error());
      }
      if (!metadata->is_directory()) {
        return not_read(NotRead::Gone, &error);
      }
    }
    return not_read(NotRead::Unlistable, &error);
  }

  std::expected<void, IoError> enter(OpenedEntry directory, bool has_text) {
    for (Level const& ancestor : road_) {
      if (ancestor.identity == directory.metadata.identity) {
        return not_read(NotRead::Cycle, nullptr);
      }
    }
    std::expected<DirectoryListing, IoError> listing = listing_of(std::move(directory.file), path_);
    if (!listing) {
      return not_read(NotRead::Unlistable, &listing.error());
    }
    road_.push_back(
        Level{std::move(*listing), directory.metadata.identity, path_.size(), has_text});
    return {};
  }

  // A stop ends the walk, whatever the visitor would make of it.
  std::expected<void, IoError> not_read(NotRead why, IoError const* error) {
    if (error != nullptr && error->is_stop()) {
      return std::unexpected(*error);
    }
    return visitor_.not_read(path_, why, error);
  }

  std::string path_;  // of the entry being visited
  WalkVisitor& visitor_;
  WalkRules rules_;
  std::vector<Level> road_;
};

}  // namespace

std::expected<void, IoError> walk_tree(std::string_view top, PathMetadata const& top_metadata,
                                       WalkVisitor& visitor, WalkRules rules) {
  std::expected<DirectoryListing, IoError> listing = open_listing(top);
  if (!listing) {
    return std::unexpected(listing.error());
  }
  return Walk(top, visitor, rules).run(std::move(*listing), top_metadata.identity);
}

}  // namespace veltamore
