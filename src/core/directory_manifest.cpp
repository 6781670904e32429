#include "veltamore/directory_manifest.hpp"

#include "veltamore/directory.hpp"
#include "veltamore/file_digest.hpp"
#include "veltamore/walk.hpp"

namespace veltamore {
namespace {

// The module's rules: every readable file with path text goes in; a file
// that cannot be read for a reason of its own (refused, vanished, an I/O
// error) is left out silently; a directory that cannot be listed fails the
// whole walk. So does any entry that cannot be read because the process or
// the system is short of descriptors or memory: leaving it out would give a
// manifest that lacks files and does not say so.
class ManifestVisitor final : public WalkVisitor {
 public:
  explicit ManifestVisitor(Manifest& manifest) : manifest_(manifest) {}

  std::expected<void, IoError> file(std::string_view path, std::size_t directory_length,
                                    FileHandle file, FileIdentity) override {
    std::expected<Digest, IoError> digest = digest_file(std::move(file), sha256_);
    if (!digest) {
      if (digest.error().is_stop() || digest.error().is_resource_shortage()) {
        return std::unexpected(digest.error());
      }
      return {};
    }
    manifest_.insert(path, *digest, directory_length);
    return {};
  }

  std::expected<void, IoError> not_read(std::string_view, NotRead why,
                                        IoError const* error) override {
    if (why == NotRead::Unlistable || (error != nullptr && error->is_resource_shortage())) {
      return std::unexpected(*error);
    }
    return {};
  }

 private:
  Manifest& manifest_;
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
  ManifestVisitor visitor(manifest);
  if (std::expected<void, IoError> walked =
          walk_tree(dir_path, *metadata, visitor, WalkRules{.text_paths_only = true});
      !walked) {
    return std::unexpected(walked.error());
  }
  return manifest;
}

}  // namespace veltamore
