#include "os/linux/short_path.hpp"

#include <limits.h>

#include <string>

#include "os/linux/system_call.hpp"

namespace veltamore {

std::expected<FileHandle, IoError> open_at(int directory, char const* path, int flags) {
  std::expected<int, IoError> descriptor =
      uninterrupted([&] { return ::openat(directory, path, flags); });
  if (!descriptor) {
    return std::unexpected(descriptor.error());
  }
  return FileHandle(*descriptor);
}

std::expected<ShortPath, IoError> shorten_path(int base, std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  if (path.size() < PATH_MAX) {
    return ShortPath{FileHandle(), base, std::move(*native)};
  }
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
        open_at(directory ? directory.get() : base, rest, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!opened) {
      return std::unexpected(opened.error());
    }
    directory = std::move(*opened);
    std::size_t skipped = cut + 1;
    while (skipped < length && rest[skipped] == '/') {
      ++skipped;  // further slashes separate nothing
    }
    rest += skipped;
    length -= skipped;
  }
  std::expected<NativePath, IoError> remainder =
      to_native_path(length == 0 ? std::string_view(".") : std::string_view(rest, length));
  return ShortPath{std::move(directory), base, std::move(*remainder)};
}

std::expected<FileHandle, IoError> open_path(int base, std::string_view path, int flags) {
  std::expected<ShortPath, IoError> short_path = shorten_path(base, path);
  if (!short_path) {
    return std::unexpected(short_path.error());
  }
  return open_at(short_path->at(), short_path->path.c_str(), flags);
}

}  // namespace veltamore
