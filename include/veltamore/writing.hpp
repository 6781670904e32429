// Files written, for a program's output: made beside their place, written
// whole and renamed into it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "veltamore/directory.hpp"
#include "veltamore/file.hpp"
#include "veltamore/io_error.hpp"

namespace veltamore {

// What a path that output is to go to names now.
struct WrittenPathStatus {
  std::optional<PathMetadata> target;  // links followed; none when nothing is there
  bool is_link = false;                // the path itself is a link, leading anywhere or nowhere
  std::uint32_t permissions = 0;       // the target's (Linux: its mode's low 12 bits)
  std::uint32_t owner = 0;             // the target's user and group (Linux)
  std::uint32_t group = 0;
};

// Fails only for a reason other than the target's absence.
[[nodiscard]] std::expected<WrittenPathStatus, IoError> query_written_path(std::string_view path);

// A new file, never one that was there, for writing: its path is `prefix`
// followed by random characters. Linux: with the permissions that the
// umask leaves of rw-rw-rw-.
struct TemporaryFile {
  FileHandle file;
  std::string path;
};
[[nodiscard]] std::expected<TemporaryFile, IoError> create_temporary_file(std::string_view prefix);

// Linux: fchmod. Windows has no such bits: nothing is done.
[[nodiscard]] std::expected<void, IoError> set_permissions(FileHandle const& file,
                                                           std::uint32_t permissions);

// Gives the file this owner and group where the process may (Linux:
// fchown, as root or for a group of its own); else leaves them as they are.
// Windows: nothing is done.
void keep_owner(FileHandle const& file, std::uint32_t owner, std::uint32_t group);

// Opens the path for writing as the shell's > does: made when missing,
// emptied when there. Links are followed; a pipe or a device is written in
// place.
[[nodiscard]] std::expected<FileHandle, IoError> open_for_writing(std::string_view path);

// Writes all of `bytes`, however many writes that takes. A write that a
// signal interrupts is made again, unless the thread's stop check asks to
// stop (see stop.hpp); on a descriptor that does not block (a pipe that
// another process made so), a write that would block waits until it can
// go on.
[[nodiscard]] std::expected<void, IoError> write_all(FileHandle const& file,
                                                     std::string_view bytes);

// Puts what was written on the storage device (fsync, FlushFileBuffers),
// so that a rename after it never names a file whose data is lost.
[[nodiscard]] std::expected<void, IoError> sync_written(FileHandle const& file);

// Puts the folder that holds `path` on the storage device, after a rename
// into it (Linux: fsync of the folder; a file system that cannot sync
// folders counts as done). Windows: MoveFileEx writes through instead.
[[nodiscard]] std::expected<void, IoError> sync_folder_of(std::string_view path);

// Closes a written file, with the failure of a write that only the close
// reports (a full disk on a network file system).
[[nodiscard]] std::expected<void, IoError> close_written(FileHandle file);

// The identity of the object an open handle names.
[[nodiscard]] std::expected<FileIdentity, IoError> identity_of(FileHandle const& file);

// Gives `from` the name `to`, replacing what was there, in one step.
[[nodiscard]] std::expected<void, IoError> replace_file(std::string_view from,
                                                        std::string_view to);

[[nodiscard]] std::expected<void, IoError> remove_file(std::string_view path);

}  // namespace veltamore
