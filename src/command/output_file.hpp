// The file that -o names, written in full or not at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/ending.hpp"
#include "veltamore/directory.hpp"
#include "veltamore/file.hpp"
#include "veltamore/jobs.hpp"

namespace veltamore {

// A new file, or one that is a plain file already, is made at once as a
// temporary file beside it, so that an output that cannot be written stops
// the command before any work; it is written piece by piece and takes the
// name, with the old file's permissions (and, where the process may, its
// owner and group), only once everything is written and synced; its folder
// is synced after the rename.
// Anything else (a link, such as /dev/stdout, a pipe, a device) is opened
// and written in place, as the shell's > does, when the first piece is
// ready. Dropped before commit(), it leaves nothing behind.
class OutputFile {
 public:
  [[nodiscard]] static Result<OutputFile> open(std::string path);
  OutputFile(OutputFile&& other) noexcept
      : path_(std::move(other.path_)),
        before_(other.before_),
        replaced_(std::move(other.replaced_)),
        temporary_(std::exchange(other.temporary_, std::nullopt)),
        file_(std::move(other.file_)) {}
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile() { discard(); }

  // The files that a walk must not list, whatever name the walk meets them
  // under: the temporary, or the file written in place.
  [[nodiscard]] std::vector<FileIdentity> left_out() const;
  // The entry that the temporary replaces, which a walk must not list
  // either; another link to its file is listed like any file.
  [[nodiscard]] std::optional<ReplacedEntry> const& replaced() const { return replaced_; }

  [[nodiscard]] Result<void> write(std::string_view bytes);
  [[nodiscard]] Result<void> commit();

 private:
  OutputFile(std::string path, std::optional<FileIdentity> before)
      : path_(std::move(path)), before_(before) {}
  [[nodiscard]] Ending failed(IoError const& error);
  void discard();

  std::string path_;
  std::optional<FileIdentity> before_;  // what the path named before
  std::optional<ReplacedEntry> replaced_;
  std::optional<std::string> temporary_;
  FileHandle file_;
};

}  // namespace veltamore
