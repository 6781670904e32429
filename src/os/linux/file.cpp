#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "veltamore/file.hpp"
#include "veltamore/native_path.hpp"

namespace veltamore {

FileHandle::~FileHandle() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);  // nothing useful can be done about a failed close of a read-only file
  }
}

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
  ssize_t const count = ::read(file.descriptor(), destination.data(), destination.size());
  if (count >= 0) {
    return static_cast<std::size_t>(count);
  }
  IoError const error = IoError::last_os_error();
  if (error.kind() == ErrorKind::BrokenPipe) {
    return 0;  // the other end has closed: that is the end of the data
  }
  return std::unexpected(error);
}

std::expected<std::size_t, IoError> BufferedReader::read(std::span<std::byte> destination) {
  if (position_ == filled_) {
    if (destination.size() >= capacity_) {
      position_ = filled_ = 0;
      return read_some(file_, destination);
    }
    if (!buffer_) {
      buffer_ = std::make_unique_for_overwrite<std::byte[]>(capacity_);
    }
    position_ = filled_ = 0;
    std::expected<std::size_t, IoError> refilled = read_some(file_, {buffer_.get(), capacity_});
    if (!refilled) {
      return refilled;
    }
    filled_ = *refilled;
  }
  std::size_t const count = std::min(filled_ - position_, destination.size());
  std::memcpy(destination.data(), buffer_.get() + position_, count);
  position_ += count;
  return count;
}

}  // namespace veltamore
