// Shell patterns that leave entries out of a walk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltamore {

// Whether `text` matches the shell pattern as a whole. `*` stands for any
// run of characters but `/`, `**` for any run at all (and `**/` also for no
// directory), `?` for one character but `/`, `[...]` for one character of a
// set (`[!...]` or `[^...]` for one outside it; ranges such as `a-z`; a `]`
// first is part of the set), and a backslash makes the next character
// plain. A character is one UTF-8 sequence, or one byte where the bytes are
// not UTF-8.
[[nodiscard]] bool glob_matches(std::string_view pattern, std::string_view text);

// Patterns that exclude an entry when one of them matches its path
// relative to the top of the walk, or its name alone. Where '\' separates
// the parts of a path as '/' does (Windows), it is a '/' in the patterns and
// in the paths alike, so either can be written; it escapes nothing there.
class Exclusions {
 public:
  explicit Exclusions(std::vector<std::string> patterns);

  [[nodiscard]] bool excludes(std::string_view relative_path, std::string_view name) const;
  [[nodiscard]] bool empty() const { return patterns_.empty(); }

 private:
  std::vector<std::string> patterns_;
};

}  // namespace veltamore
