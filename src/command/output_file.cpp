/*
 * Writes an output file so that a regular file takes its name only when complete. open chooses
 * between a temporary beside the target, created at once, and the path itself, opened by the first
 * write. write adds to whichever handle is held; commit syncs, closes and renames the temporary,
 * or just closes a file written in place. Once the temporary exists, a failure up to the rename
 * goes through failed, which discards it and leaves the old file under its name.
 */
#include "command/output_file.hpp"

#include "veltamore/paths.hpp"
#include "veltamore/text.hpp"
#include "veltamore/writing.hpp"

namespace veltamore {
namespace {

// Where the temporary file of `path` begins: in the same folder, hidden,
// and named after it.
std::string temporary_prefix(std::string_view path) {
  // For "out/a.txt" the prefix is "out/.a.txt." and for a bare "a.txt" it is ".a.txt."; sharing
  // the target's folder is what lets a plain rename put the file in place.
  std::size_t leaf = path.size();
  while (leaf > 0 && !is_path_separator(path[leaf - 1])) {
    --leaf;
  }
  return concat(path.substr(0, leaf), ".", path.substr(leaf), ".");
}

// The entry of `path` in its folder, when both can be looked at.
std::optional<ReplacedEntry> entry_of(std::string_view path, FileIdentity file) {
  std::size_t leaf = path.size();
  while (leaf > 0 && !is_path_separator(path[leaf - 1])) {
    --leaf;
  }
  std::expected<PathMetadata, IoError> folder =
      query_metadata(leaf == 0 ? std::string_view(".") : path.substr(0, leaf));
  if (!folder) {
    return std::nullopt;
  }
  return ReplacedEntry{file, folder->identity, std::string(path.substr(leaf))};
}

}  // namespace

Result<OutputFile> OutputFile::open(std::string path) {
  std::expected<WrittenPathStatus, IoError> status = query_written_path(path);
  if (!status) {
    return std::unexpected(failure_of(path, status.error()));
  }
  std::optional<PathMetadata> const& target = status->target;
  if (target && target->is_directory()) {
    return std::unexpected(failure_of(
        path, IoError::static_message(ErrorKind::IsADirectory, "Is a directory")));
  }
  // path is moved from here, so the code below reads output.path_.
  OutputFile output(std::move(path), target ? std::optional(target->identity) : std::nullopt);
  bool const in_place = status->is_link || (target && !target->is_regular_file());
  if (in_place) {
    return output;
  }
  if (target) {
    output.replaced_ = entry_of(output.path_, target->identity);
  }
  std::expected<TemporaryFile, IoError> temporary =
      create_temporary_file(temporary_prefix(output.path_));
  if (!temporary) {
    return std::unexpected(output.failed(temporary.error()));
  }
  output.temporary_ = std::move(temporary->path);
  output.file_ = std::move(temporary->file);
  if (target) {
    // Before the permissions: a change of owner clears the set-user-ID bits.
    keep_owner(output.file_, status->owner, status->group);
    if (std::expected<void, IoError> kept = set_permissions(output.file_, status->permissions);
        !kept) {
      return std::unexpected(output.failed(kept.error()));
    }
  }
  return output;
}

std::vector<FileIdentity> OutputFile::left_out() const {
  std::vector<FileIdentity> files;
  // With a temporary, the old file is covered by replaced() instead, so that its other links are
  // still listed.
  if (!temporary_ && before_) {
    files.push_back(*before_);  // written in place
  }
  if (temporary_) {
    if (std::expected<FileIdentity, IoError> identity = identity_of(file_)) {
      files.push_back(*identity);
    }
  }
  return files;
}

Result<void> OutputFile::write(std::string_view bytes) {
  // The temporary got its handle in open; this is the late opening of a path written in place.
  if (!file_) {
    std::expected<FileHandle, IoError> opened = open_for_writing(path_);
    if (!opened) {
      return std::unexpected(failed(opened.error()));
    }
    file_ = std::move(*opened);
  }
  if (std::expected<void, IoError> written = write_all(file_, bytes); !written) {
    return std::unexpected(failed(written.error()));
  }
  return {};
}

Result<void> OutputFile::commit() {
  if (!file_) {
    // Nothing was written: the file is still made, and empty.
    if (Result<void> made = write(""); !made) {
      return made;
    }
  }
  if (temporary_) {
    // The data must be on disk before the rename, or a crash could leave the name on an incomplete
    // file. Closing before the rename likewise lets a close error stop it while the old file still
    // stands.
    if (std::expected<void, IoError> synced = sync_written(file_); !synced) {
      return std::unexpected(failed(synced.error()));
    }
  }
  if (std::expected<void, IoError> closed = close_written(std::move(file_)); !closed) {
    return std::unexpected(failed(closed.error()));
  }
  if (temporary_) {
    if (std::expected<void, IoError> renamed = replace_file(*temporary_, path_); !renamed) {
      return std::unexpected(failed(renamed.error()));
    }
    // The temporary's name is gone now, so discard must not try to remove it. A failed folder sync
    // is reported with the new file left in place.
    temporary_.reset();
    // The rename itself is on disk only once its folder is.
    if (std::expected<void, IoError> synced = sync_folder_of(path_); !synced) {
      return std::unexpected(failure_of(path_, synced.error()));
    }
  }
  return {};
}

Ending OutputFile::failed(IoError const& error) {
  discard();
  return failure_of(path_, error);
}

void OutputFile::discard() {
  // The handle is released before the removal, since some platforms refuse to delete an open file.
  file_ = FileHandle();
  if (temporary_) {
    // Its folder may have gone: then nothing is left behind either.
    static_cast<void>(remove_file(*temporary_));
    temporary_.reset();
  }
}

}  // namespace veltamore
