// Shell patterns that leave entries out of a walk.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltamore {

// A shell pattern, read once and then matched against any number of texts.
// `*` stands for any run of characters but `/`, `**` for any run at all
// (and `**/` also for no directory), `?` for one character but `/`,
// `[...]` for one character of a set (`[!...]` or `[^...]` for one outside
// it; ranges such as `a-z`; a `]` first is part of the set), and a
// backslash makes the next character plain. A character is one UTF-8
// sequence, or one byte where the bytes are not UTF-8.
class GlobPattern {
 public:
  explicit GlobPattern(std::string_view pattern);

  // Whether `text` matches the pattern as a whole. The text is read once,
  // keeping every place in the pattern that its beginning can have
  // reached, so the time is at most the pattern's length times the
  // text's, whatever the stars.
  [[nodiscard]] bool matches(std::string_view text) const;

  struct Range {
    char32_t low;
    char32_t high;
  };

  // One character of the pattern, one run of stars, or, before a `**/`
  // that begins a component, the choice of no directory at all: going on
  // after its slash without taking a character.
  struct Step {
    enum class Kind : std::uint8_t { Character, AnyCharacter, Set, Star, DoubleStar, NoDirectory };
    Kind kind;
    bool negated = false;          // a set: the characters outside it
    char32_t character = 0;        // a Character
    std::size_t ranges_begin = 0;  // a set's, in ranges_
    std::size_t ranges_end = 0;
  };

 private:
  std::vector<Step> steps_;
  std::vector<Range> ranges_;  // of every set, each set's in one stretch
};

// One text against a pattern read for it alone.
[[nodiscard]] bool glob_matches(std::string_view pattern, std::string_view text);

// Patterns that exclude an entry when one of them matches its path
// relative to the top of the walk, or its name alone. A pattern that ends
// with '/' excludes directories only; one that begins with '/', with "./"
// or with the top as it was named and a '/' is anchored: it matches the
// path below the top, never a name alone. Where '\\' separates the parts of
// a path as '/' does (Windows), it is a '/' in the patterns and in the paths
// alike, so either can be written; it escapes nothing there. Which patterns
// matched is kept, for a walk shared by several threads too.
class Exclusions {
 public:
  explicit Exclusions(std::vector<std::string> patterns, std::string_view named_top = {});
  Exclusions(Exclusions const&) = delete;
  Exclusions& operator=(Exclusions const&) = delete;

  // Whether a pattern for any entry excludes it, before anything is known
  // of the entry but its path and name.
  [[nodiscard]] bool excludes(std::string_view relative_path, std::string_view name) const;
  // Whether a pattern for directories alone excludes it, once the entry is
  // known to be a directory that the walk would enter.
  [[nodiscard]] bool excludes_directory(std::string_view relative_path,
                                        std::string_view name) const;
  [[nodiscard]] bool empty() const { return rules_.empty(); }
  // For each pattern as given, whether it has excluded an entry so far.
  [[nodiscard]] std::vector<bool> matched() const;

 private:
  struct Rule {
    GlobPattern pattern;
    bool anchored;
    bool directories_only;
  };
  [[nodiscard]] bool any_excludes(std::string_view relative_path, std::string_view name,
                                  bool directories) const;

  std::vector<Rule> rules_;
  std::unique_ptr<std::atomic<bool>[]> matched_;
};

}  // namespace veltamore
