#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "os/linux/short_path.hpp"
#include "os/linux/system_call.hpp"
#include "veltamore/directory.hpp"

namespace veltamore {

namespace {

struct DirectoryStreamTraits {
  using Value = DIR*;
  static constexpr Value empty() { return nullptr; }
  static void release(Value stream) noexcept { ::closedir(stream); }
};

}  // namespace

// The directory's descriptor, which a directory stream takes over once the
// listing is read: a directory opened again only to reach its entries
// never needs one. It stays open after the end, for the entries read
// ahead, until the listing is released.
struct DirectoryListing::State {
  FileHandle directory;
  UniqueResource<DirectoryStreamTraits> stream;
  bool ended = false;
};

namespace {

bool is_dot_or_dot_dot(char const* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

EntryKind kind_of(unsigned char type) {
  switch (type) {
    case DT_UNKNOWN: return EntryKind::Unknown;
    case DT_LNK: return EntryKind::Link;
    case DT_DIR: return EntryKind::Directory;
    case DT_REG: return EntryKind::RegularFile;
    default: return EntryKind::Special;
  }
}

PathMetadata metadata_of(struct stat const& status) {
  EntryKind const kind = S_ISDIR(status.st_mode)   ? EntryKind::Directory
                         : S_ISREG(status.st_mode) ? EntryKind::RegularFile
                         : S_ISLNK(status.st_mode) ? EntryKind::Link
                                                   : EntryKind::Special;
  return {kind, {status.st_dev, status.st_ino}};
}

int descriptor_of(DirectoryListing const& listing) {
  DirectoryListing::State const& state = *listing.state();
  return state.stream ? ::dirfd(state.stream.get()) : state.directory.get();
}

std::expected<void, IoError> start_stream(DirectoryListing::State& state) {
  DIR* stream = ::fdopendir(state.directory.get());
  if (stream == nullptr) {
    return std::unexpected(IoError::last_os_error());
  }
  static_cast<void>(state.directory.release());  // the stream owns the descriptor now
  state.stream = UniqueResource<DirectoryStreamTraits>(stream);
  return {};
}

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::expected<OpenedDirectory, IoError> opened_directory(
    std::expected<FileHandle, IoError> opened) {
  if (!opened) {
    return std::unexpected(opened.error());
  }
  struct stat status;
  if (std::expected<int, IoError> queried =
          uninterrupted([&] { return ::fstat(opened->get(), &status); });
      !queried) {
    return std::unexpected(queried.error());
  }
  auto state = std::make_unique<DirectoryListing::State>();
  state->directory = std::move(*opened);
  return OpenedDirectory{DirectoryListing(std::move(state)), metadata_of(status).identity};
}

// Name by name from `base`, none of them through a link (each but the last
// is opened for searching only): a link fails with ENOTDIR, as it is no
// directory.
std::expected<FileHandle, IoError> open_without_links(int base, std::string_view relative) {
  std::string names(relative);  // each name ended with a 0 in place of its slash
  std::replace(names.begin(), names.end(), '/', '\0');
  std::size_t name = names.find_first_not_of('\0');
  if (name == std::string::npos) {
    return open_at(base, ".", directory_flags);
  }
  FileHandle directory;
  for (;;) {
    std::size_t const next = names.find_first_not_of('\0', names.find('\0', name));
    bool const last = next == std::string::npos;
    int const flags = (last ? directory_flags : O_PATH | O_DIRECTORY | O_CLOEXEC) | O_NOFOLLOW;
    std::expected<FileHandle, IoError> opened =
        open_at(directory ? directory.get() : base, names.c_str() + name, flags);
    if (!opened || last) {
      return opened;
    }
    directory = std::move(*opened);
    name = next;
  }
}

}  // namespace

DirectoryListing::DirectoryListing(std::unique_ptr<State> state) : state_(std::move(state)) {}
DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept = default;
DirectoryListing::~DirectoryListing() = default;

std::expected<PathMetadata, IoError> query_metadata(std::string_view path) {
  std::expected<ShortPath, IoError> short_path = shorten_path(AT_FDCWD, path);
  if (!short_path) {
    return std::unexpected(short_path.error());
  }
  struct stat status;
  if (::fstatat(short_path->at(), short_path->path.c_str(), &status, 0) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return metadata_of(status);
}

bool path_exists(std::string_view path) { return query_metadata(path).has_value(); }

std::expected<DirectoryListing, IoError> open_listing(std::string_view path) {
  if (path.empty()) {
    return std::unexpected(IoError::os_code(ENOENT));
  }
  std::expected<FileHandle, IoError> directory = open_path(AT_FDCWD, path, directory_flags);
  if (!directory) {
    return std::unexpected(directory.error());
  }
  return listing_of(std::move(*directory), path);
}

std::expected<OpenedDirectory, IoError> open_directory(std::string_view path) {
  if (path.empty()) {
    return std::unexpected(IoError::os_code(ENOENT));
  }
  return opened_directory(open_path(AT_FDCWD, path, directory_flags));
}

std::expected<OpenedDirectory, IoError> open_directory_below(DirectoryListing const& base,
                                                             std::string_view relative,
                                                             std::string_view, Links links) {
  if (links == Links::NotFollowed) {
    return opened_directory(open_without_links(descriptor_of(base), relative));
  }
  while (!relative.empty() && relative.front() == '/') {
    relative.remove_prefix(1);
  }
  return opened_directory(
      open_path(descriptor_of(base), relative.empty() ? "." : relative, directory_flags));
}

std::expected<OpenedDirectory, IoError> open_parent_directory(DirectoryListing const& child,
                                                              std::string_view) {
  return opened_directory(open_at(descriptor_of(child), "..", directory_flags));
}

std::expected<DirectoryListing, IoError> listing_of(FileHandle directory, std::string_view) {
  auto state = std::make_unique<DirectoryListing::State>();
  state->directory = std::move(directory);
  if (std::expected<void, IoError> started = start_stream(*state); !started) {
    return std::unexpected(started.error());
  }
  return DirectoryListing(std::move(state));
}

std::expected<std::optional<DirectoryEntry>, IoError> next_entry(DirectoryListing& listing) {
  DirectoryListing::State* state = listing.state();
  if (state != nullptr && !state->ended && !state->stream) {
    if (std::expected<void, IoError> started = start_stream(*state); !started) {
      state->ended = true;
      return std::unexpected(started.error());
    }
  }
  while (state != nullptr && !state->ended) {
    errno = 0;
    dirent const* record = ::readdir(state->stream.get());
    if (record == nullptr) {
      int const code = errno;
      state->ended = true;
      if (code != 0) {
        return std::unexpected(IoError::os_code(code));
      }
      break;
    }
    if (!is_dot_or_dot_dot(record->d_name)) {
      return DirectoryEntry{record->d_name, kind_of(record->d_type)};
    }
  }
  return std::nullopt;
}

std::expected<PathMetadata, IoError> query_metadata_at(DirectoryListing const& parent,
                                                       DirectoryEntry entry, std::string_view,
                                                       Links links) {
  struct stat status;
  int const flags = links == Links::Followed ? 0 : AT_SYMLINK_NOFOLLOW;
  std::expected<int, IoError> queried = uninterrupted(
      [&] { return ::fstatat(descriptor_of(parent), entry.name.data(), &status, flags); });
  if (!queried) {
    return std::unexpected(queried.error());
  }
  return metadata_of(status);
}

std::expected<OpenedEntry, IoError> open_entry_at(DirectoryListing const& parent,
                                                DirectoryEntry entry, std::string_view,
                                                Links links) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait for one.
  int const flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (links == Links::Followed ? 0 : O_NOFOLLOW);
  std::expected<int, IoError> descriptor =
      uninterrupted([&] { return ::openat(descriptor_of(parent), entry.name.data(), flags); });
  if (!descriptor) {
    return std::unexpected(descriptor.error());
  }
  FileHandle file(*descriptor);
  struct stat status;
  if (std::expected<int, IoError> queried =
          uninterrupted([&] { return ::fstat(file.get(), &status); });
      !queried) {
    return std::unexpected(queried.error());
  }
  return OpenedEntry{std::move(file), metadata_of(status)};
}

bool openable_by_path(std::string_view path) { return path.size() < PATH_MAX; }

void append_path_component(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') {
    path += '/';
  }
  path += name;
}

}  // namespace veltamore
