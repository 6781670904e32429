#include "veltamore/paths.hpp"

#include <memory>

#include "os/windows/windows.hpp"
#include "veltamore/native_path.hpp"
#include "veltamore/utf8.hpp"

namespace veltamore {

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

bool is_absolute_path(std::string_view path) {
  bool const drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive || (!path.empty() && is_path_separator(path[0]));
}

std::expected<std::string, IoError> current_directory() {
  DWORD const size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) {
    return std::unexpected(IoError::last_os_error());
  }
  auto units = std::make_unique_for_overwrite<wchar_t[]>(size);
  DWORD const length = GetCurrentDirectoryW(size, units.get());
  if (length == 0 || length >= size) {
    return std::unexpected(IoError::last_os_error());
  }
  return *utf16_to_utf8(std::wstring_view(units.get(), length), Encoding::Wtf8);
}

bool is_link(std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return false;
  }
  DWORD const attributes = GetFileAttributesW(native->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace veltamore
