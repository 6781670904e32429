#include "os/windows/windows.hpp"
#include "veltamore/io_error.hpp"

namespace veltamore {

ErrorKind decode_os_error(std::int32_t code) { return decode_windows_error(code); }

bool is_resource_shortage(std::int32_t code) {
  return code == ERROR_TOO_MANY_OPEN_FILES || code == ERROR_NOT_ENOUGH_MEMORY ||
         code == ERROR_OUTOFMEMORY;
}

IoError IoError::last_os_error() { return os_code(static_cast<std::int32_t>(GetLastError())); }

}  // namespace veltamore
