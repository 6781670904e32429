#include "veltamore/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "os/linux/system_call.hpp"

namespace veltamore {

std::expected<FileHandle, IoError> duplicate_standard_stream(StandardStream stream) {
  int const descriptor = stream == StandardStream::Input ? STDIN_FILENO : STDOUT_FILENO;
  std::expected<int, IoError> duplicate =
      uninterrupted([&] { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0); });
  if (!duplicate) {
    return std::unexpected(duplicate.error());
  }
  return FileHandle(*duplicate);
}

bool standard_error_shows_progress() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace veltamore
