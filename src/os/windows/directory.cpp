#include <memory>
#include <optional>
#include <string>

#include "os/windows/metadata.hpp"
#include "os/windows/windows.hpp"
#include "veltamore/directory.hpp"
#include "veltamore/native_path.hpp"
#include "veltamore/utf8.hpp"

namespace veltamore {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD name_surrogate_bit = 0x20000000;

struct SearchHandleTraits {
  using Value = HANDLE;
  static Value empty() { return INVALID_HANDLE_VALUE; }
  static void release(Value handle) noexcept { FindClose(handle); }
};
using SearchHandle = UniqueResource<SearchHandleTraits>;

IoError last_error() { return IoError::last_os_error(); }

bool is_name_surrogate(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (reparse_tag & name_surrogate_bit) != 0;
}

EntryKind kind_of(DWORD attributes, DWORD reparse_tag) {
  if (is_name_surrogate(attributes, reparse_tag)) return EntryKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
  return EntryKind::RegularFile;
}

// What a directory record says its entry is; the reparse tag is in
// dwReserved0 when the entry is a reparse point.
EntryKind kind_of_record(WIN32_FIND_DATAW const& record) {
  bool const reparse_point = (record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return kind_of(record.dwFileAttributes, reparse_point ? record.dwReserved0 : 0);
}

// What a directory record says, for a look-up that could not open the
// object itself. It names no identity, so it gets one that nothing else
// has: the walk then never takes it for a directory it is already in.
PathMetadata metadata_of_record(WIN32_FIND_DATAW const& record) {
  thread_local std::uint64_t unidentified = 0;
  return {kind_of_record(record), {UINT64_MAX, ++unidentified}};
}

std::expected<SearchHandle, IoError> find_first(wchar_t const* pattern, WIN32_FIND_DATAW& record) {
  record = {};
  HANDLE const handle =
      FindFirstFileExW(pattern, FindExInfoBasic, &record, FindExSearchNameMatch, nullptr, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(last_error());
  }
  return SearchHandle(handle);
}

// What an open handle says of its object.
std::expected<PathMetadata, IoError> metadata_of_handle(FileHandle const& handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle.get(), &information)) {
    return std::unexpected(last_error());
  }
  DWORD reparse_tag = 0;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
      return std::unexpected(last_error());
    }
    reparse_tag = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? tag.ReparseTag : 0;
  }
  return PathMetadata{
      kind_of(information.dwFileAttributes, reparse_tag),
      {information.dwVolumeSerialNumber,
       (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow}};
}

}  // namespace

std::expected<PathMetadata, IoError> metadata_from_directory_record(wchar_t const* path,
                                                                    IoError open_error) {
  WIN32_FIND_DATAW record;
  std::expected<SearchHandle, IoError> search = find_first(path, record);
  if (!search) {
    return std::unexpected(open_error);
  }
  PathMetadata const metadata = metadata_of_record(record);
  if (metadata.kind == EntryKind::Link) {
    return std::unexpected(open_error);
  }
  return metadata;
}

namespace {

// One attempt: the object opened with no access rights at all and asked
// through the handle, or, when that open is refused, its directory record.
// `flags` may add FILE_FLAG_OPEN_REPARSE_POINT.
std::expected<PathMetadata, IoError> query_attempt(wchar_t const* path, DWORD flags) {
  FileHandle const handle(CreateFileW(path, 0, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
  if (handle) {
    return metadata_of_handle(handle);
  }
  IoError const error = last_error();
  std::optional<std::int32_t> const code = error.os_code();
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
    return metadata_from_directory_record(path, error);
  }
  return std::unexpected(error);
}

}  // namespace

std::expected<PathMetadata, IoError> query_native_metadata(wchar_t const* path) {
  std::expected<PathMetadata, IoError> first = query_attempt(path, 0);
  if (!first && first.error().os_code() == ERROR_CANT_ACCESS_FILE) {
    // The link itself, when what it leads to cannot be accessed; a link
    // there is no answer, and the first failure stands.
    std::expected<PathMetadata, IoError> second = query_attempt(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (second && second->kind != EntryKind::Link) {
      return second;
    }
  }
  return first;
}

std::expected<PathMetadata, IoError> query_metadata(std::string_view path) {
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  return query_native_metadata(native->c_str());
}

bool path_exists(std::string_view path) { return query_metadata(path).has_value(); }

// The directory's handle, which the listing is read through, a buffer of
// records that came with the last read (from the first read on), where the
// next one begins, and the name of the entry handed out last, as WTF-8.
struct DirectoryListing::State {
  FileHandle directory;
  std::unique_ptr<std::uint64_t[]> records;  // 8-byte aligned, as the records are
  std::size_t next = 0;                      // in bytes; `filled` when all are out
  std::size_t filled = 0;
  bool ended = false;
  std::string name;
};

DirectoryListing::DirectoryListing(std::unique_ptr<State> state) : state_(std::move(state)) {}
DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept = default;
DirectoryListing::~DirectoryListing() = default;

namespace {

constexpr std::size_t records_size = 32 * 1024;

// The directory at a native path, opened to be listed, denying nothing to
// others (who may still rename or remove it meanwhile), with what it is;
// `flags` may add FILE_FLAG_OPEN_REPARSE_POINT. Anything but a directory
// fails with ERROR_DIRECTORY.
std::expected<OpenedEntry, IoError> open_native_directory(wchar_t const* path, DWORD flags) {
  FileHandle handle(CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
  if (!handle) {
    return std::unexpected(last_error());
  }
  std::expected<PathMetadata, IoError> metadata = metadata_of_handle(handle);
  if (!metadata) {
    return std::unexpected(metadata.error());
  }
  if (!metadata->is_directory()) {
    return std::unexpected(IoError::os_code(ERROR_DIRECTORY));
  }
  return OpenedEntry{std::move(handle), *metadata};
}

std::expected<OpenedEntry, IoError> open_directory_handle(std::string_view path, Links links) {
  if (path.empty()) {
    return std::unexpected(IoError::os_code(ERROR_PATH_NOT_FOUND));
  }
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  return open_native_directory(native->c_str(),
                               links == Links::Followed ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
}

DirectoryListing listing_through(FileHandle directory) {
  auto state = std::make_unique<DirectoryListing::State>();
  state->directory = std::move(directory);
  return DirectoryListing(std::move(state));
}

// The record after the ones handed out; none at the end. Records come from
// the directory's handle, many at a time.
std::expected<FILE_ID_BOTH_DIR_INFO const*, IoError> next_record(DirectoryListing::State& state) {
  if (state.next >= state.filled) {
    if (state.ended) {
      return nullptr;
    }
    if (!state.records) {
      state.records = std::make_unique_for_overwrite<std::uint64_t[]>(records_size / 8);
    }
    if (!GetFileInformationByHandleEx(state.directory.get(), FileIdBothDirectoryInfo,
                                      state.records.get(), records_size)) {
      DWORD const code = GetLastError();
      state.ended = true;
      if (code != ERROR_NO_MORE_FILES) {
        return std::unexpected(IoError::os_code(static_cast<std::int32_t>(code)));
      }
      return nullptr;
    }
    state.next = 0;
    state.filled = records_size;
  }
  auto const* record = reinterpret_cast<FILE_ID_BOTH_DIR_INFO const*>(
      reinterpret_cast<std::byte const*>(state.records.get()) + state.next);
  state.next = record->NextEntryOffset == 0 ? state.filled : state.next + record->NextEntryOffset;
  return record;
}

}  // namespace

std::expected<DirectoryListing, IoError> open_listing(std::string_view path) {
  std::expected<OpenedEntry, IoError> directory = open_directory_handle(path, Links::Followed);
  if (!directory) {
    return std::unexpected(directory.error());
  }
  return listing_through(std::move(directory->file));
}

std::expected<std::optional<DirectoryEntry>, IoError> next_entry(DirectoryListing& listing) {
  DirectoryListing::State* state = listing.state();
  if (state == nullptr) {
    return std::nullopt;
  }
  for (;;) {
    std::expected<FILE_ID_BOTH_DIR_INFO const*, IoError> record = next_record(*state);
    if (!record) {
      return std::unexpected(record.error());
    }
    if (*record == nullptr) {
      return std::nullopt;
    }
    FILE_ID_BOTH_DIR_INFO const& found = **record;
    std::wstring_view const name(found.FileName, found.FileNameLength / sizeof(wchar_t));
    if (name == L"." || name == L"..") {
      continue;
    }
    state->name = *utf16_to_utf8(name, Encoding::Wtf8);
    // A reparse point's tag is where the size of its extended attributes
    // would be.
    bool const reparse_point = (found.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    DWORD const reparse_tag = reparse_point ? found.EaSize : 0;
    return DirectoryEntry{state->name, kind_of(found.FileAttributes, reparse_tag)};
  }
}

std::expected<PathMetadata, IoError> query_metadata_at(DirectoryListing const&, DirectoryEntry,
                                                       std::string_view path, Links links) {
  if (links == Links::Followed) {
    return query_metadata(path);
  }
  std::expected<NativePath, IoError> native = to_native_path(path);
  if (!native) {
    return std::unexpected(native.error());
  }
  return query_attempt(native->c_str(), FILE_FLAG_OPEN_REPARSE_POINT);
}

// A link is known as one from its directory record, so a walk that does not
// follow links never opens one; `links` is not needed here.
std::expected<OpenedEntry, IoError> open_entry_at(DirectoryListing const&, DirectoryEntry entry,
                                                std::string_view path, Links) {
  if (entry.kind == EntryKind::Directory) {
    return open_directory_handle(path, Links::Followed);
  }
  std::expected<FileHandle, IoError> file = open_for_reading(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  // A listing's record cannot tell a file from a pipe or a device that a
  // directory holds (as in \\.\pipe\, or a Unix special file under Wine);
  // the open handle can, and only disk files are read.
  EntryKind const kind =
      GetFileType(file->get()) == FILE_TYPE_DISK ? EntryKind::RegularFile : EntryKind::Special;
  return OpenedEntry{std::move(*file), {kind, {}}};
}

std::expected<DirectoryListing, IoError> listing_of(FileHandle directory, std::string_view) {
  return listing_through(std::move(directory));
}

namespace {

std::expected<OpenedDirectory, IoError> open_directory_by_path(std::string_view path, Links links) {
  std::expected<OpenedEntry, IoError> directory = open_directory_handle(path, links);
  if (!directory) {
    return std::unexpected(directory.error());
  }
  return OpenedDirectory{listing_through(std::move(directory->file)), directory->metadata.identity};
}

}  // namespace

std::expected<OpenedDirectory, IoError> open_directory(std::string_view path) {
  return open_directory_by_path(path, Links::Followed);
}

std::expected<OpenedDirectory, IoError> open_directory_below(DirectoryListing const&,
                                                             std::string_view,
                                                             std::string_view path, Links links) {
  return open_directory_by_path(path, links);
}

std::expected<OpenedDirectory, IoError> open_parent_directory(DirectoryListing const&,
                                                              std::string_view path) {
  return open_directory_by_path(path, Links::Followed);
}

bool openable_by_path(std::string_view) { return true; }

void append_path_component(std::string& path, std::string_view name) {
  path = join_windows_path(path, name);
}

}  // namespace veltamore
