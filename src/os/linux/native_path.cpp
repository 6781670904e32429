#include "veltamore/native_path.hpp"

#include <cstring>

namespace veltamore {

std::expected<NativePath, IoError> to_native_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(IoError::static_message(
        ErrorKind::InvalidInputParameter, "strings passed to WinAPI cannot contain NULs"));
  }
  NativePath native(path.size());
  std::memcpy(native.data(), path.data(), path.size());
  native.data()[path.size()] = '\0';
  return native;
}

}  // namespace veltamore
