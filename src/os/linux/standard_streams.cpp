#include "veltamore/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/linux/system_call.hpp"

namespace veltamore {
namespace {

bool input_closed = false;
bool output_closed = false;

std::expected<FileHandle, IoError> duplicate_descriptor(int descriptor) {
  std::expected<int, IoError> duplicate =
      uninterrupted([&] { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0); });
  if (!duplicate) {
    return std::unexpected(duplicate.error());
  }
  return FileHandle(*duplicate);
}

// Opened on /dev/null when closed; whether it was.
bool plug(int descriptor) {
  if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
    return false;
  }
  int const null = ::open("/dev/null", O_RDWR);
  if (null != -1 && null != descriptor) {
    // Lower numbers were open, so it took a higher one: move it down.
    ::dup2(null, descriptor);
    ::close(null);
  }
  return true;
}

}  // namespace

void guard_standard_streams() {
  input_closed = plug(STDIN_FILENO);
  output_closed = plug(STDOUT_FILENO);
  static_cast<void>(plug(STDERR_FILENO));
}

std::expected<FileHandle, IoError> duplicate_standard_stream(StandardStream stream) {
  bool const input = stream == StandardStream::Input;
  if (input ? input_closed : output_closed) {
    return std::unexpected(IoError::os_code(EBADF));
  }
  if (!input) {
    int const flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags != -1 && (flags & O_ACCMODE) == O_RDONLY) {
      return std::unexpected(IoError::os_code(EBADF));  // as its first write would fail
    }
  }
  return duplicate_descriptor(input ? STDIN_FILENO : STDOUT_FILENO);
}

std::expected<FileHandle, IoError> duplicate_handle(FileHandle const& file) {
  return duplicate_descriptor(file.get());
}

bool standard_error_shows_progress() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace veltamore
