#include "veltamore/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "veltamore/native_path.hpp"

namespace veltamore {

bool is_path_separator(char c) { return c == '/'; }

bool is_absolute_path(std::string_view path) { return path.starts_with('/'); }

std::expected<std::string, IoError> current_directory() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) {
      return std::unexpected(IoError::last_os_error());
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.find('\0'));
  return path;
}

bool is_link(std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  struct stat status;
  return native && ::lstat(native->c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace veltamore
