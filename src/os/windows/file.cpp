#include <algorithm>
#include <climits>

#include "os/windows/windows.hpp"
#include "veltamore/fault.hpp"
#include "veltamore/file.hpp"
#include "veltamore/native_path.hpp"

namespace veltamore {
namespace {

constexpr NTSTATUS status_pending = 0x103;
constexpr auto status_end_of_file = static_cast<NTSTATUS>(0xC0000011);

}  // namespace

void OpenFileTraits::release(Value handle) noexcept { CloseHandle(handle); }

std::expected<FileHandle, IoError> open_for_reading(std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  // Synchronous, not inherited by child processes, and denying nothing to
  // others: they may still read, write, rename or delete the file.
  HANDLE const handle =
      CreateFileW(native->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(IoError::last_os_error());
  }
  return FileHandle(handle);
}

std::expected<std::size_t, IoError> read_some(FileHandle const& file,
                                              std::span<std::byte> destination) {
  HANDLE const handle = file.get();
  IO_STATUS_BLOCK io_status{};
  io_status.Status = status_pending;
  io_status.Information = 0;
  auto const length = static_cast<ULONG>(std::min<std::size_t>(destination.size(), ULONG_MAX));
  NTSTATUS status = NtReadFile(handle, nullptr, nullptr, nullptr, &io_status, destination.data(),
                               length, nullptr, nullptr);
  if (status == status_pending) {
    WaitForSingleObject(handle, INFINITE);
    status = io_status.Status;
  }
  if (status == status_end_of_file) {
    return 0;
  }
  if (status == status_pending) {
    abort_fatal("I/O error: operation failed to complete synchronously");
  }
  if (status < 0) {
    IoError const error = IoError::os_code(static_cast<std::int32_t>(RtlNtStatusToDosError(status)));
    if (error.kind() == ErrorKind::BrokenPipe) {
      return 0;  // the other end has closed: that is the end of the data
    }
    return std::unexpected(error);
  }
  return static_cast<std::size_t>(io_status.Information);
}

std::optional<std::uint64_t> regular_file_length(FileHandle const& file) {
  LARGE_INTEGER length;
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &length) ||
      length.QuadPart < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length.QuadPart);
}

}  // namespace veltamore
