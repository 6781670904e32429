// Names as the command takes them: relative to a directory (-C DIR), and
// compared as the files they name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "command/ending.hpp"

namespace veltamore {

// The directory that names are relative to, or none.
class NameBase {
 public:
  explicit NameBase(std::optional<std::string> directory);

  // The directory of -C, which must exist and be a directory: every name
  // depends on it.
  [[nodiscard]] static Result<NameBase> given(std::optional<std::string> directory);

  // The path of `name` as seen from inside the directory: the two joined,
  // but the directory itself for a name that is "." once normalised, and
  // an absolute name as it is.
  [[nodiscard]] std::string resolve(std::string_view name) const;

  // Where the name of `path`, or of any path below it, begins: past the
  // directory and its separator when the path lies inside it, else at 0.
  [[nodiscard]] std::size_t name_offset(std::string_view path) const;
  // A path found under a resolved one, named from inside the directory.
  [[nodiscard]] std::string_view name(std::string_view path) const;

  [[nodiscard]] std::optional<std::string> const& directory() const { return directory_; }

 private:
  std::optional<std::string> directory_;
  std::string inside_;  // the directory with a separator after it
};

// Fails with "PATH: Not a directory" when the path names something that is
// not a directory; a missing one is left to whoever walks it.
[[nodiscard]] Result<void> require_directory(std::string_view path);

// The path with "." and empty components dropped and each ".." taken back
// with the component before it, as os.path.normpath does; "." when nothing
// is left. The separator is '/'.
[[nodiscard]] std::string normalized_path(std::string_view path);

// The normalised path from the root, relative paths taken from `current`.
[[nodiscard]] std::string absolute_path(std::string_view current, std::string_view path);

}  // namespace veltamore
