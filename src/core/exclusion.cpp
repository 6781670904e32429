#include "veltamore/exclusion.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "veltamore/paths.hpp"

namespace veltamore {
namespace {

// One character: a UTF-8 sequence, or a byte that starts none. Bytes that
// are not UTF-8 get values above every code point, so they only ever match
// themselves.
struct Character {
  char32_t value;
  std::size_t size;
};

Character character_at(std::string_view text, std::size_t at) {
  auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char const lead = byte(0);
  std::size_t size = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    return {lead, 1};
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, value = lead & 0x07u, minimum = 0x10000;
  }
  Character const plain_byte{0x110000u + lead, 1};
  if (size == 0 || at + size > text.size()) {
    return plain_byte;
  }
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) {
      return plain_byte;
    }
    value = (value << 6) | (byte(i) & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return plain_byte;
  }
  return {value, size};
}

// A set `[...]` whose first character is at `p` (just after the bracket),
// read into `ranges`; moves `p` past the closing bracket. A set without one
// is no set: false, with `ranges` and `p` as they were.
bool read_set(std::string_view pattern, std::size_t& p, bool& negated,
              std::vector<GlobPattern::Range>& ranges) {
  std::size_t at = p;
  std::size_t const ranges_before = ranges.size();
  negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
  if (negated) {
    ++at;
  }
  auto const character = [&] {
    if (pattern[at] == '\\' && at + 1 < pattern.size()) {
      ++at;
    }
    Character const read = character_at(pattern, at);
    at += read.size;
    return read.value;
  };
  bool first = true;
  while (at < pattern.size() && (pattern[at] != ']' || first)) {
    first = false;
    char32_t const low = character();
    char32_t high = low;
    if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
      ++at;
      high = character();
    }
    ranges.push_back({low, high});
  }
  if (at >= pattern.size()) {
    ranges.resize(ranges_before);
    return false;
  }
  p = at + 1;  // past the closing bracket
  return true;
}

using Step = GlobPattern::Step;
using Kind = Step::Kind;

}  // namespace

GlobPattern::GlobPattern(std::string_view pattern) {
  std::size_t p = 0;
  while (p < pattern.size()) {
    if (pattern[p] == '*') {
      std::size_t const stars_begin = p;
      while (p < pattern.size() && pattern[p] == '*') ++p;
      bool const crosses_slashes = p - stars_begin >= 2;
      bool const starts_component = stars_begin == 0 || pattern[stars_begin - 1] == '/';
      if (crosses_slashes && starts_component && p < pattern.size() && pattern[p] == '/') {
        steps_.push_back({.kind = Kind::NoDirectory});
      }
      steps_.push_back({.kind = crosses_slashes ? Kind::DoubleStar : Kind::Star});
      continue;
    }
    if (pattern[p] == '?') {
      steps_.push_back({.kind = Kind::AnyCharacter});
      ++p;
      continue;
    }
    if (pattern[p] == '[') {
      Step set{.kind = Kind::Set, .ranges_begin = ranges_.size()};
      std::size_t after = p + 1;
      if (read_set(pattern, after, set.negated, ranges_)) {
        set.ranges_end = ranges_.size();
        steps_.push_back(set);
        p = after;
        continue;
      }
      // No closing bracket: the bracket is a plain character.
    } else if (pattern[p] == '\\' && p + 1 < pattern.size()) {
      ++p;
    }
    Character const plain = character_at(pattern, p);
    steps_.push_back({.kind = Kind::Character, .character = plain.value});
    p += plain.size;
  }
}

namespace {

// Whether a step can go over one character of the text: past it, or, for
// a star, staying where it is.
bool takes(Step const& step, std::span<GlobPattern::Range const> ranges, char32_t c) {
  switch (step.kind) {
    case Kind::Character: return c == step.character;
    case Kind::AnyCharacter:
    case Kind::Star: return c != '/';
    case Kind::DoubleStar: return true;
    case Kind::NoDirectory: return false;
    case Kind::Set: {
      if (c == '/') return false;  // a set never matches a slash
      auto const within = [c](GlobPattern::Range const& range) {
        return range.low <= c && c <= range.high;
      };
      std::span<GlobPattern::Range const> const own =
          ranges.subspan(step.ranges_begin, step.ranges_end - step.ranges_begin);
      return std::any_of(own.begin(), own.end(), within) != step.negated;
    }
  }
  return false;
}

// The places in the pattern that the text read so far has reached. Place
// i is "before step i"; the place after the last step is the match. A
// star, which may take no character, and a `**/`, which may stand for no
// directory, bring the places after them along.
class Places {
 public:
  // `room` holds two numbers for each place.
  Places(std::span<GlobPattern::Step const> steps, std::span<std::size_t> room)
      : steps_(steps),
        last_reached_(room.first(steps.size() + 1)),
        places_(room.subspan(steps.size() + 1)) {
    std::fill(last_reached_.begin(), last_reached_.end(), never);
  }

  // Starts the places after `characters` characters of the text.
  void next_character(std::size_t characters) {
    characters_ = characters;
    count_ = 0;
  }

  void reach(std::size_t place) {
    while (newly_reached(place) && place < steps_.size()) {
      Kind const kind = steps_[place].kind;
      if (kind == Kind::NoDirectory) {
        newly_reached(place + 1);  // the stars, which may take nothing,
        newly_reached(place + 2);  // and their slash
        place += 3;
      } else if (kind == Kind::Star || kind == Kind::DoubleStar) {
        ++place;
      } else {
        return;
      }
    }
  }

  [[nodiscard]] std::span<std::size_t const> places() const { return places_.first(count_); }
  [[nodiscard]] bool reached(std::size_t place) const {
    return last_reached_[place] == characters_;
  }

 private:
  bool newly_reached(std::size_t place) {
    if (last_reached_[place] == characters_) {
      return false;
    }
    last_reached_[place] = characters_;
    places_[count_++] = place;
    return true;
  }

  static constexpr std::size_t never = SIZE_MAX;
  std::span<GlobPattern::Step const> steps_;
  std::span<std::size_t> last_reached_;  // the number of characters read when each was
  std::span<std::size_t> places_;        // those reached now, the first count_
  std::size_t count_ = 0;
  std::size_t characters_ = 0;
};

// The room of two sets of places; a short pattern's is on the stack.
constexpr std::size_t places_on_stack = 32;

}  // namespace

bool GlobPattern::matches(std::string_view text) const {
  std::size_t const places = steps_.size() + 1;
  std::array<std::size_t, 4 * places_on_stack> on_stack;
  std::vector<std::size_t> on_heap(places > places_on_stack ? 4 * places : 0);
  std::span<std::size_t> const room =
      places > places_on_stack ? std::span(on_heap) : std::span(on_stack).first(4 * places);
  Places now(steps_, room.first(2 * places));
  Places after(steps_, room.subspan(2 * places));
  now.reach(0);
  std::size_t characters = 0;
  for (std::size_t t = 0; t < text.size();) {
    Character const c = character_at(text, t);
    t += c.size;
    after.next_character(++characters);
    for (std::size_t const place : now.places()) {
      if (place < steps_.size() && takes(steps_[place], ranges_, c.value)) {
        Kind const kind = steps_[place].kind;
        after.reach(kind == Kind::Star || kind == Kind::DoubleStar ? place : place + 1);
      }
    }
    if (after.places().empty()) {
      return false;
    }
    std::swap(now, after);
  }
  return now.reached(steps_.size());
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  return GlobPattern(pattern).matches(text);
}

namespace {

// Whether '\\' separates the parts of a path on this platform.
bool backslash_separates() { return is_path_separator('\\'); }

void use_forward_slashes(std::string& path) { std::replace(path.begin(), path.end(), '\\', '/'); }

}  // namespace

namespace {

// The parts of a pattern that say where and what it matches, taken off it.
struct PatternForm {
  std::string text;
  bool anchored = false;
  bool directories_only = false;
};

PatternForm form_of(std::string pattern, std::string_view top) {
  PatternForm form;
  while (pattern.size() > 1 && pattern.ends_with('/')) {
    pattern.pop_back();
    form.directories_only = true;
  }
  while (pattern.size() > 2 && pattern.starts_with("./")) {
    pattern.erase(0, 2);
    form.anchored = true;
  }
  if (!top.empty() && pattern.size() > top.size() + 1 && pattern.starts_with(top) &&
      pattern[top.size()] == '/') {
    pattern.erase(0, top.size() + 1);
    form.anchored = true;
  }
  while (pattern.size() > 1 && pattern.starts_with('/')) {
    pattern.erase(0, 1);
    form.anchored = true;
  }
  form.text = std::move(pattern);
  return form;
}

// The top as the paths of its entries would begin: no "./" before it, no
// '/' after it.
std::string plain_top(std::string_view top) {
  std::string plain(top);
  if (backslash_separates()) {
    use_forward_slashes(plain);
  }
  while (plain.starts_with("./") && plain.size() > 2) plain.erase(0, 2);
  while (plain.size() > 1 && plain.ends_with('/')) plain.pop_back();
  return plain == "." ? std::string() : plain;
}

}  // namespace

Exclusions::Exclusions(std::vector<std::string> patterns, std::string_view named_top)
    : matched_(std::make_unique<std::atomic<bool>[]>(patterns.size())) {
  std::string const top = plain_top(named_top);
  rules_.reserve(patterns.size());
  for (std::string& pattern : patterns) {
    if (backslash_separates()) {
      use_forward_slashes(pattern);
    }
    PatternForm const form = form_of(std::move(pattern), top);
    rules_.push_back(Rule{GlobPattern(form.text), form.anchored, form.directories_only});
  }
}

bool Exclusions::excludes(std::string_view relative_path, std::string_view name) const {
  return any_excludes(relative_path, name, false);
}

bool Exclusions::excludes_directory(std::string_view relative_path, std::string_view name) const {
  return any_excludes(relative_path, name, true);
}

// Once one pattern excludes the entry, the others that have matched
// nothing yet are tried too, so that each is known to have matched.
bool Exclusions::any_excludes(std::string_view relative_path, std::string_view name,
                              bool directories) const {
  std::string slashed;
  if (backslash_separates() && relative_path.find('\\') != std::string_view::npos) {
    slashed = relative_path;
    use_forward_slashes(slashed);
    relative_path = slashed;
  }
  bool excluded = false;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    Rule const& rule = rules_[i];
    if (rule.directories_only != directories ||
        (excluded && matched_[i].load(std::memory_order_relaxed))) {
      continue;
    }
    if (rule.pattern.matches(relative_path) || (!rule.anchored && rule.pattern.matches(name))) {
      excluded = true;
      matched_[i].store(true, std::memory_order_relaxed);
    }
  }
  return excluded;
}

std::vector<bool> Exclusions::matched() const {
  std::vector<bool> matched(rules_.size());
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    matched[i] = matched_[i].load(std::memory_order_relaxed);
  }
  return matched;
}

}  // namespace veltamore
