/*
 * Maps names given relative to a directory to paths, and paths found there back to names. given
 * builds a base after checking the directory on disk; resolve, name_offset and name then work on
 * text alone, from the directory and its stored prefix. Normalising is purely textual too, so a
 * ".." cancels the component before it even where that is a link.
 */
#include "command/names.hpp"

#include <algorithm>
#include <vector>

#include "veltamore/directory.hpp"
#include "veltamore/paths.hpp"

namespace veltamore {
namespace {

std::string joined_inside(std::optional<std::string> const& directory) {
  std::string inside = directory.value_or("");
  append_path_component(inside, "");
  return inside;
}

// Only these names can be "." once normalised: those made of '.' and
// separators alone, and those that go up with "..".
bool may_name_the_directory_itself(std::string_view name) {
  // A ".." inside a longer component, as in "a..b", matches too; that costs only a normalisation,
  // since resolve still compares the result with ".".
  if (name.find("..") != std::string_view::npos) {
    return true;
  }
  for (char const c : name) {
    if (c != '.' && !is_path_separator(c)) {
      return false;
    }
  }
  return true;
}

Ending not_a_directory(std::string_view path) {
  return failure_of(path, IoError::static_message(ErrorKind::NotADirectory, "Not a directory"));
}

}  // namespace

// The parameter has been moved from by the time the prefix is built, so directory_ must stay
// declared before inside_.
NameBase::NameBase(std::optional<std::string> directory)
    : directory_(std::move(directory)), inside_(joined_inside(directory_)) {}

Result<NameBase> NameBase::given(std::optional<std::string> directory) {
  if (directory) {
    std::expected<PathMetadata, IoError> metadata = query_metadata(*directory);
    if (!metadata) {
      return std::unexpected(failure_of(*directory, metadata.error()));
    }
    if (!metadata->is_directory()) {
      return std::unexpected(not_a_directory(*directory));
    }
  }
  return NameBase(std::move(directory));
}

std::string NameBase::resolve(std::string_view name) const {
  if (!directory_ || is_absolute_path(name)) {
    return std::string(name);
  }
  if (may_name_the_directory_itself(name) && normalized_path(name) == ".") {
    return *directory_;
  }
  std::string path = inside_;
  path += name;
  return path;
}

std::size_t NameBase::name_offset(std::string_view path) const {
  if (!directory_) {
    return 0;
  }
  // The second test accepts the directory without its final separator: with "src/" stored, "src"
  // gives 4, one past its length, which is the right offset for paths below it. name clamps this
  // and returns an empty name.
  bool const inside = path.starts_with(inside_) ||
                      (path.size() + 1 == inside_.size() && inside_.starts_with(path));
  return inside ? inside_.size() : 0;
}

std::string_view NameBase::name(std::string_view path) const {
  return path.substr(std::min(name_offset(path), path.size()));
}

Result<void> require_directory(std::string_view path) {
  std::expected<PathMetadata, IoError> metadata = query_metadata(path);
  if (metadata && !metadata->is_directory()) {
    return std::unexpected(not_a_directory(path));
  }
  return {};
}

std::string normalized_path(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  std::size_t leading = 0;
  while (leading < path.size() && is_path_separator(path[leading])) {
    ++leading;
  }
  // Exactly two leading separators are kept, while three or more become one: "//a" stays, "///a"
  // gives "/a".
  std::size_t const slashes = leading == 2 ? 2 : (leading > 0 ? 1 : 0);
  std::vector<std::string_view> components;
  for (std::size_t start = leading; start < path.size();) {
    std::size_t end = start;
    while (end < path.size() && !is_path_separator(path[end])) {
      ++end;
    }
    std::string_view const component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") {
      continue;
    }
    // A relative path keeps a ".." that has nothing to cancel: "a/../../b" gives "../b". In
    // "/../b" it is dropped, as the root has no parent.
    if (component != ".." || (slashes == 0 && components.empty()) ||
        (!components.empty() && components.back() == "..")) {
      components.push_back(component);
    } else if (!components.empty()) {
      components.pop_back();
    }
  }
  std::string normalized(slashes, '/');
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i != 0) normalized += '/';
    normalized += components[i];
  }
  return normalized.empty() ? "." : normalized;
}

std::string absolute_path(std::string_view current, std::string_view path) {
  if (is_absolute_path(path)) {
    return normalized_path(path);
  }
  std::string joined(current);
  joined += '/';
  joined += path;
  return normalized_path(joined);
}

}  // namespace veltamore
