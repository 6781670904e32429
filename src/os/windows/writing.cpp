#include "veltamore/writing.hpp"

#include <algorithm>

#include "os/windows/windows.hpp"
#include "os/portable/temporary_name.hpp"
#include "veltamore/native_path.hpp"

namespace veltamore {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_absent(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

std::expected<FileHandle, IoError> create(std::string_view path, DWORD disposition) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  FileHandle file(CreateFileW(native->c_str(), GENERIC_WRITE, share_all, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return std::unexpected(IoError::last_os_error());
  }
  return file;
}

}  // namespace

std::expected<WrittenPathStatus, IoError> query_written_path(std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  WrittenPathStatus status;
  DWORD const attributes = GetFileAttributesW(native->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD const code = GetLastError();
    if (!is_absent(code)) {
      return std::unexpected(IoError::os_code(static_cast<std::int32_t>(code)));
    }
    return status;
  }
  status.is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  std::expected<PathMetadata, IoError> target = query_metadata(path);
  if (!target) {
    if (std::optional<std::int32_t> const code = target.error().os_code();
        code && is_absent(static_cast<DWORD>(*code))) {
      return status;  // a link that leads nowhere
    }
    return std::unexpected(target.error());
  }
  status.target = *target;
  return status;
}

std::expected<TemporaryFile, IoError> create_temporary_file(std::string_view prefix) {
  for (int attempt = 1;; ++attempt) {
    std::string path = temporary_name(prefix);
    std::expected<FileHandle, IoError> file = create(path, CREATE_NEW);
    if (file) {
      return TemporaryFile{std::move(*file), std::move(path)};
    }
    std::optional<std::int32_t> const code = file.error().os_code();
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == temporary_name_tries) {
      return std::unexpected(file.error());
    }
  }
}

std::expected<void, IoError> set_permissions(FileHandle const&, std::uint32_t) { return {}; }

std::expected<FileHandle, IoError> open_for_writing(std::string_view path) {
  return create(path, CREATE_ALWAYS);
}

std::expected<void, IoError> write_all(FileHandle const& file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    auto const length = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.get(), bytes.data(), length, &written, nullptr)) {
      return std::unexpected(IoError::last_os_error());
    }
    bytes.remove_prefix(written);
  }
  return {};
}

void keep_owner(FileHandle const&, std::uint32_t, std::uint32_t) {}

std::expected<void, IoError> sync_written(FileHandle const& file) {
  if (!FlushFileBuffers(file.get())) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

std::expected<void, IoError> sync_folder_of(std::string_view) { return {}; }

std::expected<void, IoError> close_written(FileHandle file) {
  if (!CloseHandle(file.release())) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

std::expected<FileIdentity, IoError> identity_of(FileHandle const& file) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file.get(), &information)) {
    return std::unexpected(IoError::last_os_error());
  }
  return FileIdentity{information.dwVolumeSerialNumber,
                      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

std::expected<void, IoError> replace_file(std::string_view from, std::string_view to) {
  std::expected<NativePath, IoError> native_from = to_native_path(from);
  if (!native_from) {
    return std::unexpected(native_from.error());
  }
  std::expected<NativePath, IoError> native_to = to_native_path(to);
  if (!native_to) {
    return std::unexpected(native_to.error());
  }
  // Written through: the rename is on disk when the call returns.
  if (!MoveFileExW(native_from->c_str(), native_to->c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

std::expected<void, IoError> remove_file(std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  if (!DeleteFileW(native->c_str())) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

}  // namespace veltamore
