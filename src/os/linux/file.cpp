#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "os/linux/system_call.hpp"
#include "veltamore/file.hpp"
#include "veltamore/native_path.hpp"

namespace veltamore {
namespace {

std::expected<FileHandle, IoError> open_at(FileHandle const& directory, char const* path,
                                           int flags) {
  int const base = directory ? directory.get() : AT_FDCWD;
  std::expected<int, IoError> descriptor =
      uninterrupted([&] { return ::openat(base, path, flags); });
  if (!descriptor) {
    return std::unexpected(descriptor.error());
  }
  return FileHandle(*descriptor);
}

// The system refuses a path of PATH_MAX bytes or more as a whole, though the
// walk builds such paths for files deep in a tree. Such a path is opened
// piece by piece: each piece ends before a slash and is shorter than the
// limit, and is opened (for searching only) relative to the directory of the
// piece before. The system resolves every piece, links and ".." included,
// as it would have resolved the whole path, so a failure is the one the
// whole path would give; a single name too long for the system still fails
// as too long.
std::expected<FileHandle, IoError> open_piece_by_piece(std::string_view path) {
  std::string pieces(path);  // each piece is ended with a 0 in place of its slash
  char* rest = pieces.data();
  std::size_t length = pieces.size();
  FileHandle directory;
  while (length >= PATH_MAX) {
    std::size_t const cut = std::string_view(rest, length).rfind('/', PATH_MAX - 2);
    if (cut == std::string_view::npos || cut == 0) {
      break;  // no piece short enough: the system says why
    }
    rest[cut] = '\0';
    std::expected<FileHandle, IoError> opened =
        open_at(directory, rest, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!opened) {
      return opened;
    }
    directory = std::move(*opened);
    std::size_t skipped = cut + 1;
    while (skipped < length && rest[skipped] == '/') {
      ++skipped;  // further slashes separate nothing
    }
    rest += skipped;
    length -= skipped;
  }
  return open_at(directory, length == 0 ? "." : rest, O_RDONLY | O_CLOEXEC);
}

}  // namespace

void OpenFileTraits::release(Value descriptor) noexcept { ::close(descriptor); }

std::expected<FileHandle, IoError> open_for_reading(std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  if (path.size() >= PATH_MAX) {
    return open_piece_by_piece(path);
  }
  return open_at(FileHandle(), native->c_str(), O_RDONLY | O_CLOEXEC);
}

std::expected<std::size_t, IoError> read_some(FileHandle const& file,
                                              std::span<std::byte> destination) {
  std::expected<ssize_t, IoError> count =
      uninterrupted([&] { return ::read(file.get(), destination.data(), destination.size()); });
  if (count) {
    return static_cast<std::size_t>(*count);
  }
  if (count.error().kind() == ErrorKind::BrokenPipe) {
    return 0;  // the other end has closed: that is the end of the data
  }
  return std::unexpected(count.error());
}

}  // namespace veltamore
