#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "veltamore/directory.hpp"
#include "veltamore/native_path.hpp"
#include "veltamore/utf8.hpp"

namespace veltamore {
namespace {

PathMetadata metadata_of(struct stat const& status) {
  return {status.st_mode, status.st_dev, status.st_ino};
}

bool is_dot_or_dot_dot(char const* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

EntryKind kind_of(unsigned char type) {
  switch (type) {
    case DT_UNKNOWN: return EntryKind::Unknown;
    case DT_LNK: return EntryKind::Link;
    case DT_DIR: return EntryKind::Directory;
    case DT_REG: return EntryKind::RegularFile;
    default: return EntryKind::Special;
  }
}

}  // namespace

bool PathMetadata::is_directory() const { return S_ISDIR(mode); }
bool PathMetadata::is_regular_file() const { return S_ISREG(mode); }

std::expected<PathMetadata, IoError> query_metadata(std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  struct stat status;
  if (::stat(native->c_str(), &status) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return metadata_of(status);
}

bool path_exists(std::string_view path) { return query_metadata(path).has_value(); }

bool is_directory(std::string_view path) {
  std::expected<PathMetadata, IoError> metadata = query_metadata(path);
  return metadata && metadata->is_directory();
}

int DirectoryListing::descriptor() const { return ::dirfd(stream_); }

void DirectoryListing::close() {
  if (stream_ != nullptr) {
    ::closedir(std::exchange(stream_, nullptr));
  }
}

std::expected<DirectoryListing, IoError> open_listing(std::string_view path) {
  if (path.empty()) {
    return std::unexpected(IoError::os_code(ENOENT));
  }
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  FileHandle directory(::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) {
    return std::unexpected(IoError::last_os_error());
  }
  return listing_of(std::move(directory));
}

std::expected<DirectoryListing, IoError> listing_of(FileHandle directory) {
  DIR* stream = ::fdopendir(directory.descriptor());
  if (stream == nullptr) {
    return std::unexpected(IoError::last_os_error());
  }
  static_cast<void>(directory.release());  // the stream owns the descriptor now
  return DirectoryListing(stream);
}

std::expected<std::optional<DirectoryEntry>, IoError> next_entry(DirectoryListing& listing) {
  while (listing.stream_ != nullptr) {
    errno = 0;
    dirent const* record = ::readdir(listing.stream_);
    if (record == nullptr) {
      int const code = errno;
      listing.close();
      if (code != 0) {
        return std::unexpected(IoError::os_code(code));
      }
      break;
    }
    if (!is_dot_or_dot_dot(record->d_name)) {
      return DirectoryEntry{record->d_name, kind_of(record->d_type)};
    }
  }
  return std::nullopt;
}

std::expected<PathMetadata, IoError> query_metadata_at(DirectoryListing const& parent,
                                                       DirectoryEntry entry) {
  struct stat status;
  if (::fstatat(parent.descriptor(), entry.name.data(), &status, 0) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return metadata_of(status);
}

std::expected<OpenedEntry, IoError> open_entry_at(DirectoryListing const& parent,
                                                DirectoryEntry entry) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait for one.
  FileHandle file(::openat(parent.descriptor(), entry.name.data(),
                           O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    return std::unexpected(IoError::last_os_error());
  }
  struct stat status;
  if (::fstat(file.descriptor(), &status) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return OpenedEntry{std::move(file), metadata_of(status)};
}

void append_path_component(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') {
    path += '/';
  }
  path += name;
}

std::string join_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  append_path_component(path, name);
  return path;
}

std::optional<std::string_view> path_text(std::string_view path) {
  if (is_valid_utf8(path)) {
    return path;
  }
  return std::nullopt;
}

}  // namespace veltamore
