#include <cstring>

#include "veltamore/native_path.hpp"

namespace veltamore {

std::expected<NativePath, IoError> to_native_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(IoError::static_message(
        ErrorKind::InvalidInputParameter, "strings passed to WinAPI cannot contain NULs"));
  }
  NativePath native;
  char* bytes = native.inline_.data();
  if (path.size() >= native.inline_.size()) {
    native.heap_ = std::make_unique_for_overwrite<char[]>(path.size() + 1);
    bytes = native.heap_.get();
  }
  std::memcpy(bytes, path.data(), path.size());
  bytes[path.size()] = '\0';
  return native;
}

}  // namespace veltamore
