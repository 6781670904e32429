#include "veltamore/writing.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os/linux/system_call.hpp"
#include "os/portable/temporary_name.hpp"
#include "veltamore/native_path.hpp"

namespace veltamore {
namespace {

EntryKind kind_of(mode_t mode) {
  return S_ISDIR(mode) ? EntryKind::Directory
         : S_ISREG(mode) ? EntryKind::RegularFile
                         : EntryKind::Special;
}

}  // namespace

std::expected<WrittenPathStatus, IoError> query_written_path(std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  WrittenPathStatus status;
  struct stat own;
  struct stat followed;
  if (::stat(native->c_str(), &followed) == 0) {
    status.target = PathMetadata{kind_of(followed.st_mode), {followed.st_dev, followed.st_ino}};
    status.permissions = followed.st_mode & 07777;
    status.owner = followed.st_uid;
    status.group = followed.st_gid;
  } else if (errno != ENOENT) {
    return std::unexpected(IoError::last_os_error());
  } else {
    status.is_link = ::lstat(native->c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    return status;
  }
  if (::lstat(native->c_str(), &own) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  status.is_link = S_ISLNK(own.st_mode);
  return status;
}

std::expected<TemporaryFile, IoError> create_temporary_file(std::string_view prefix) {
  for (int attempt = 1;; ++attempt) {
    std::string path = temporary_name(prefix);
    std::expected<NativePath, IoError> native = to_native_path(path);
    if (!native) {
      return std::unexpected(native.error());
    }
    std::expected<int, IoError> descriptor = uninterrupted([&] {
      return ::open(native->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    });
    if (descriptor) {
      return TemporaryFile{FileHandle(*descriptor), std::move(path)};
    }
    if (descriptor.error().os_code() != EEXIST || attempt == temporary_name_tries) {
      return std::unexpected(descriptor.error());
    }
  }
}

std::expected<void, IoError> set_permissions(FileHandle const& file, std::uint32_t permissions) {
  if (::fchmod(file.get(), static_cast<mode_t>(permissions)) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

void keep_owner(FileHandle const& file, std::uint32_t owner, std::uint32_t group) {
  struct stat status;
  if (::fstat(file.get(), &status) == 0 && (status.st_uid != owner || status.st_gid != group)) {
    // Not allowed: the group alone, then, if that is one of ours.
    if (::fchown(file.get(), owner, group) != 0) {
      static_cast<void>(::fchown(file.get(), static_cast<uid_t>(-1), group));
    }
  }
}

std::expected<FileHandle, IoError> open_for_writing(std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  std::expected<int, IoError> descriptor = uninterrupted(
      [&] { return ::open(native->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
  if (!descriptor) {
    return std::unexpected(descriptor.error());
  }
  return FileHandle(*descriptor);
}

namespace {

std::expected<void, IoError> wait_until_writable(FileHandle const& file) {
  struct pollfd watched = {.fd = file.get(), .events = POLLOUT, .revents = 0};
  std::expected<int, IoError> ready = uninterrupted([&] { return ::poll(&watched, 1, -1); });
  if (!ready) {
    return std::unexpected(ready.error());
  }
  return {};
}

}  // namespace

std::expected<void, IoError> write_all(FileHandle const& file, std::string_view bytes) {
  while (!bytes.empty()) {
    std::expected<ssize_t, IoError> written =
        uninterrupted([&] { return ::write(file.get(), bytes.data(), bytes.size()); });
    if (!written && (written.error().os_code() == EAGAIN ||
                     written.error().os_code() == EWOULDBLOCK)) {
      if (std::expected<void, IoError> ready = wait_until_writable(file); !ready) {
        return ready;
      }
      continue;
    }
    if (!written) {
      return std::unexpected(written.error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(*written));
  }
  return {};
}

std::expected<void, IoError> sync_written(FileHandle const& file) {
  if (std::expected<int, IoError> synced = uninterrupted([&] { return ::fsync(file.get()); });
      !synced) {
    return std::unexpected(synced.error());
  }
  return {};
}

std::expected<void, IoError> sync_folder_of(std::string_view path) {
  std::size_t leaf = path.size();
  while (leaf > 0 && path[leaf - 1] != '/') {
    --leaf;
  }
  std::string const folder(leaf == 0 ? std::string_view(".") : path.substr(0, leaf));
  std::expected<NativePath, IoError> native = to_native_path(folder);
  if (!native) {
    return std::unexpected(native.error());
  }
  std::expected<int, IoError> descriptor = uninterrupted(
      [&] { return ::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (!descriptor) {
    return std::unexpected(descriptor.error());
  }
  FileHandle const opened(*descriptor);
  std::expected<int, IoError> synced = uninterrupted([&] { return ::fsync(opened.get()); });
  if (!synced && synced.error().os_code() != EINVAL && synced.error().os_code() != ENOTSUP) {
    return std::unexpected(synced.error());
  }
  return {};
}

// A close that a signal interrupts has still closed the descriptor: it is
// never made again.
std::expected<void, IoError> close_written(FileHandle file) {
  if (::close(file.release()) != 0 && errno != EINTR) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

std::expected<FileIdentity, IoError> identity_of(FileHandle const& file) {
  struct stat status;
  if (::fstat(file.get(), &status) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return FileIdentity{status.st_dev, status.st_ino};
}

std::expected<void, IoError> replace_file(std::string_view from, std::string_view to) {
  std::expected<NativePath, IoError> native_from = to_native_path(from);
  if (!native_from) {
    return std::unexpected(native_from.error());
  }
  std::expected<NativePath, IoError> native_to = to_native_path(to);
  if (!native_to) {
    return std::unexpected(native_to.error());
  }
  if (::rename(native_from->c_str(), native_to->c_str()) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

std::expected<void, IoError> remove_file(std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  if (::unlink(native->c_str()) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

}  // namespace veltamore
