#include "veltamore/standard_streams.hpp"

#include "os/windows/windows.hpp"

namespace veltamore {
namespace {

std::expected<FileHandle, IoError> duplicate_of(HANDLE original) {
  HANDLE duplicate = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return std::unexpected(IoError::last_os_error());
  }
  return FileHandle(duplicate);
}

}  // namespace

// A handle is never reused for the standard streams' numbers here.
void guard_standard_streams() {}

std::expected<FileHandle, IoError> duplicate_standard_stream(StandardStream stream) {
  HANDLE const original =
      GetStdHandle(stream == StandardStream::Input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  if (original == nullptr || original == INVALID_HANDLE_VALUE) {
    return std::unexpected(IoError::os_code(ERROR_INVALID_HANDLE));  // the stream is closed
  }
  return duplicate_of(original);
}

std::expected<FileHandle, IoError> duplicate_handle(FileHandle const& file) {
  return duplicate_of(file.get());
}

bool standard_error_shows_progress() {
  HANDLE const stream = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (stream == nullptr || !GetConsoleMode(stream, &mode)) {
    return false;
  }
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(stream, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace veltamore
