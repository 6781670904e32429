#include <fcntl.h>
#include <unistd.h>

#include "veltamore/file.hpp"
#include "veltamore/native_path.hpp"

namespace veltamore {

void OpenFileTraits::release(Value descriptor) noexcept { ::close(descriptor); }

std::expected<FileHandle, IoError> open_for_reading(std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  int const descriptor = ::open(native->c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return FileHandle(descriptor);
}

std::expected<std::size_t, IoError> read_some(FileHandle const& file,
                                              std::span<std::byte> destination) {
  ssize_t const count = ::read(file.get(), destination.data(), destination.size());
  if (count >= 0) {
    return static_cast<std::size_t>(count);
  }
  IoError const error = IoError::last_os_error();
  if (error.kind() == ErrorKind::BrokenPipe) {
    return 0;  // the other end has closed: that is the end of the data
  }
  return std::unexpected(error);
}

}  // namespace veltamore
