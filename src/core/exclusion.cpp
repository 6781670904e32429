#include "veltamore/exclusion.hpp"

#include <algorithm>
#include <cstdint>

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

// How a match failed, so that a star further out need not try again what
// cannot work (the method of rsync's and git's wildmatch): NoMatch lets the
// nearest star try its next length, ToDoubleStar tells single stars to give
// up in favour of a `**` further out, and All ends the whole match.
enum class Match : std::uint8_t { Yes, NoMatch, ToDoubleStar, All };

// A set `[...]` at `p` (just after the bracket) against the character `c`;
// gives whether it matched and moves `p` past the closing bracket. A set
// without one is no set: false, with `p` left at its end.
bool set_matches(std::string_view pattern, std::size_t& p, char32_t c, bool& well_formed) {
  bool negated = false;
  if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
    negated = true;
    ++p;
  }
  bool matched = false;
  bool first = true;
  while (p < pattern.size() && (pattern[p] != ']' || first)) {
    first = false;
    if (pattern[p] == '\\' && p + 1 < pattern.size()) {
      ++p;
    }
    Character const low = character_at(pattern, p);
    p += low.size;
    char32_t high = low.value;
    if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
      ++p;
      if (pattern[p] == '\\' && p + 1 < pattern.size()) {
        ++p;
      }
      Character const upper = character_at(pattern, p);
      p += upper.size;
      high = upper.value;
    }
    matched = matched || (low.value <= c && c <= high);
  }
  well_formed = p < pattern.size();
  if (!well_formed) {
    return false;
  }
  ++p;  // the closing bracket
  return matched != negated;
}

Match match_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t) {
  while (p < pattern.size()) {
    char const pc = pattern[p];
    if (pc == '*') {
      std::size_t const stars_begin = p;
      while (p < pattern.size() && pattern[p] == '*') ++p;
      bool const crosses_slashes = p - stars_begin >= 2;
      // A whole `**/` component also stands for no directory at all.
      bool const starts_component = stars_begin == 0 || pattern[stars_begin - 1] == '/';
      if (crosses_slashes && starts_component && p < pattern.size() && pattern[p] == '/' &&
          match_from(pattern, p + 1, text, t) == Match::Yes) {
        return Match::Yes;
      }
      if (p == pattern.size()) {
        if (!crosses_slashes && text.find('/', t) != std::string_view::npos) {
          return Match::ToDoubleStar;
        }
        return Match::Yes;
      }
      for (;;) {
        Match const rest = match_from(pattern, p, text, t);
        if (rest != Match::NoMatch && (!crosses_slashes || rest != Match::ToDoubleStar)) {
          return rest;
        }
        if (t == text.size()) {
          return Match::All;
        }
        if (!crosses_slashes && text[t] == '/') {
          return Match::ToDoubleStar;
        }
        t += character_at(text, t).size;
      }
    }
    if (t == text.size()) {
      return Match::All;
    }
    Character const tc = character_at(text, t);
    if (pc == '?') {
      if (text[t] == '/') return Match::NoMatch;
      ++p;
    } else if (pc == '[') {
      std::size_t set = p + 1;
      bool well_formed = true;
      bool const matched = set_matches(pattern, set, tc.value, well_formed);
      if (well_formed) {
        if (!matched || text[t] == '/') return Match::NoMatch;
        p = set;
      } else {
        // No closing bracket: the bracket is a plain character.
        if (text[t] != '[') return Match::NoMatch;
        ++p;
      }
    } else {
      if (pc == '\\' && p + 1 < pattern.size()) {
        ++p;
      }
      Character const expected = character_at(pattern, p);
      if (expected.value != tc.value) return Match::NoMatch;
      p += expected.size;
    }
    t += tc.size;
  }
  return t == text.size() ? Match::Yes : Match::NoMatch;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
  return match_from(pattern, 0, text, 0) == Match::Yes;
}

namespace {

// Whether '\\' separates the parts of a path on this platform.
bool backslash_separates() { return is_path_separator('\\'); }

void use_forward_slashes(std::string& path) { std::replace(path.begin(), path.end(), '\\', '/'); }

std::vector<std::string> with_forward_slashes(std::vector<std::string> patterns) {
  if (backslash_separates()) {
    for (std::string& pattern : patterns) {
      use_forward_slashes(pattern);
    }
  }
  return patterns;
}

}  // namespace

Exclusions::Exclusions(std::vector<std::string> patterns)
    : patterns_(with_forward_slashes(std::move(patterns))) {}

bool Exclusions::excludes(std::string_view relative_path, std::string_view name) const {
  std::string slashed;
  if (backslash_separates() && relative_path.find('\\') != std::string_view::npos) {
    slashed = relative_path;
    use_forward_slashes(slashed);
    relative_path = slashed;
  }
  return std::any_of(patterns_.begin(), patterns_.end(), [&](std::string const& pattern) {
    return glob_matches(pattern, relative_path) || glob_matches(pattern, name);
  });
}

}  // namespace veltamore
