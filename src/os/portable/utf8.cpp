/*
 * Checks, decodes and encodes UTF-8, with WTF-8 as an option when decoding single steps.
 * Validation, lenient decoding and decode_step all rest on next_step, so they agree on what is
 * ill-formed and how many bytes it spans. Each step takes at least one byte, which is what makes
 * the loops end.
 */
#include "veltamore/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace veltamore {
namespace {

struct Step {
  std::size_t length;  // bytes taken: a whole sequence, or a maximal ill-formed subpart
  bool well_formed;
};

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The sequence at the start of `bytes` (not empty), by the table of
// well-formed byte sequences: the lead byte fixes the length and the range
// that the second byte may take; later bytes are plain continuation bytes.
// WTF-8 widens the range after 0xED to take the surrogates too.
Step next_step(std::string_view bytes, Encoding encoding = Encoding::Utf8) {
  auto const lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (lead == 0xE0) {
    // A second byte below 0xA0 would spell a value under 0x800, which has a shorter form; 0xF0
    // below has the same rule for values under 0x10000.
    length = 3, second_low = 0xA0;
  } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3, second_high = encoding == Encoding::Wtf8 ? 0xBF : 0x9F;
  } else if (lead == 0xF0) {
    length = 4, second_low = 0x90;
  } else if (in(lead, 0xF1, 0xF3)) {
    length = 4;
  } else if (lead == 0xF4) {
    // Anything higher would pass U+10FFFF, the last code point.
    length = 4, second_high = 0x8F;
  } else {
    // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards can start no sequence, so each is an
    // error of one byte.
    return {1, false};
  }
  std::size_t taken = 1;
  while (taken < length && taken < bytes.size()) {
    auto const byte = static_cast<unsigned char>(bytes[taken]);
    bool const fits = taken == 1 ? in(byte, second_low, second_high) : in(byte, 0x80, 0xBF);
    if (!fits) break;
    ++taken;
  }
  // Both a wrong byte and the end of input stop the loop early: E2 82 41 gives length 2, not well
  // formed, and leaves 41 to be read as the next character.
  return {taken, taken == length};
}

// Looks at whole blocks of 8 bytes only. False therefore does not mean that there is a non-ASCII
// byte: "hello" gives false with `checked` 0, and the caller must go on from there.
bool all_ascii(std::string_view bytes, std::size_t& checked) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    // Copied because the bytes need not be aligned for a 64-bit read.
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  checked = i;
  return i == bytes.size();
}

}  // namespace

DecodedStep decode_step(std::string_view bytes, Encoding encoding) {
  Step const step = next_step(bytes, encoding);
  if (!step.well_formed) {
    return {0xFFFD, step.length, false};
  }
  auto const lead = static_cast<unsigned char>(bytes[0]);
  // Indexed by sequence length: the bits of the lead byte that belong to the code point.
  static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = lead & lead_bits[step.length];
  for (std::size_t i = 1; i < step.length; ++i) {
    // Each later byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3Fu);
  }
  return {code_point, step.length, true};
}

// The value picks the shortest form. Surrogates are not singled out, so 0xD800 becomes ED A0 80,
// as in WTF-8.
void append_utf8(std::string& text, char32_t code_point) {
  auto const byte = [&text](char32_t value) { text += static_cast<char>(value); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t ascii = 0;
  if (all_ascii(bytes, ascii)) return true;
  // Everything skipped is ASCII, so the rest starts at the beginning of a sequence.
  bytes.remove_prefix(ascii);
  while (!bytes.empty()) {
    Step const step = next_step(bytes);
    if (!step.well_formed) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string decode_utf8_leniently(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    Step const step = next_step(bytes);
    if (step.well_formed) {
      text.append(bytes.substr(0, step.length));
    } else {
      // U+FFFD in UTF-8, once for each ill-formed subpart. It may be longer than what it replaces,
      // so the text can outgrow the reserved size.
      text.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(step.length);
  }
  return text;
}

}  // namespace veltamore
