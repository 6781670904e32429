#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltamore {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 in which every maximal ill-formed subsequence of `bytes` has
// become one U+FFFD, the way Unicode recommends replacing them.
[[nodiscard]] std::string decode_utf8_leniently(std::string_view bytes);

// WTF-8 is UTF-8 that may also hold the three-byte forms of surrogate code
// points (U+D800 to U+DFFF), which is how a UTF-16 name with an unpaired
// surrogate is kept as bytes without loss.
enum class Encoding { Utf8, Wtf8 };

// The code point of the sequence at the start of `bytes` (not empty) and
// the bytes it takes; U+FFFD for a maximal ill-formed subpart.
struct DecodedStep {
  char32_t code_point;
  std::size_t length;
  bool well_formed;
};
[[nodiscard]] DecodedStep decode_step(std::string_view bytes, Encoding encoding);

// The UTF-8 bytes of a code point; a surrogate gets its WTF-8 form.
void append_utf8(std::string& text, char32_t code_point);

// The UTF-16 units of WTF-8 bytes, written to `units`, which has room for
// one unit per byte; gives how many were written. A surrogate's three bytes
// give its one unit back.
template <class Unit>
std::size_t wtf8_to_utf16(std::string_view bytes, Unit* units) {
  std::size_t count = 0;
  while (!bytes.empty()) {
    DecodedStep const step = decode_step(bytes, Encoding::Wtf8);
    bytes.remove_prefix(step.length);
    if (step.code_point < 0x10000) {
      units[count++] = static_cast<Unit>(step.code_point);
    } else {
      char32_t const offset = step.code_point - 0x10000;
      units[count++] = static_cast<Unit>(0xD800 + (offset >> 10));
      units[count++] = static_cast<Unit>(0xDC00 + (offset & 0x3FF));
    }
  }
  return count;
}

// UTF-16 units as WTF-8 (an unpaired surrogate kept in its three-byte form),
// or, for Encoding::Utf8, as UTF-8 and none when a surrogate is unpaired.
template <class Unit>
std::optional<std::string> utf16_to_utf8(std::basic_string_view<Unit> units, Encoding encoding) {
  std::string text;
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto code_point = static_cast<char32_t>(units[i]);
    bool const high = code_point >= 0xD800 && code_point <= 0xDBFF;
    bool const low = code_point >= 0xDC00 && code_point <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) +
                   (static_cast<char32_t>(units[++i]) - 0xDC00);
    } else if ((high || low) && encoding == Encoding::Utf8) {
      return std::nullopt;
    }
    append_utf8(text, code_point);
  }
  return text;
}

}  // namespace veltamore
