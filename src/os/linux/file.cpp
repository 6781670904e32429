#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/linux/short_path.hpp"
#include "os/linux/system_call.hpp"
#include "veltamore/file.hpp"

namespace veltamore {

void OpenFileTraits::release(Value descriptor) noexcept { ::close(descriptor); }

std::expected<FileHandle, IoError> open_for_reading(std::string_view path) {
  return open_path(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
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

std::optional<std::uint64_t> regular_file_length(FileHandle const& file) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace veltamore
