// UTF-8 validation and lenient decoding, and building texts from pieces.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veltamore/text.hpp"
#include "veltamore/utf8.hpp"

namespace veltamore {
namespace {

using namespace std::string_view_literals;

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    auto const byte = static_cast<unsigned char>(c);
    if (!text.empty()) text += ' ';
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

// The first and last sequence of every row of the table of well-formed
// byte sequences, and a few longer texts that mix them.
constexpr std::string_view well_formed[] = {
    ""sv,
    "\x00"sv,
    "\x7F",
    "\xC2\x80",
    "\xDF\xBF",
    "\xE0\xA0\x80",
    "\xE0\xBF\xBF",
    "\xE1\x80\x80",
    "\xEC\xBF\xBF",
    "\xED\x80\x80",
    "\xED\x9F\xBF",
    "\xEE\x80\x80",
    "\xEF\xBF\xBF",
    "\xF0\x90\x80\x80",
    "\xF0\xBF\xBF\xBF",
    "\xF1\x80\x80\x80",
    "\xF3\xBF\xBF\xBF",
    "\xF4\x80\x80\x80",
    "\xF4\x8F\xBF\xBF",
    "\xEF\xBF\xBD",  // U+FFFD itself
    "a\0b"sv,
    "plain ASCII, longer than one word of eight bytes",
    "abcdefg\xC3\xA9",  // the first non-ASCII byte ends the first word
    "abcdefgh\xC3\xA9 and \xE2\x82\xAC and \xF0\x9F\x98\x80 after it",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
};

TEST(Utf8, WellFormedSequencesAreValidAndKeptUnchanged) {
  for (std::string_view bytes : well_formed) {
    SCOPED_TRACE(hex(bytes));
    EXPECT_TRUE(is_valid_utf8(bytes));
    EXPECT_EQ(decode_utf8_leniently(bytes), bytes);
  }
}

#define R "\xEF\xBF\xBD"

struct IllFormed {
  std::string_view bytes;
  std::string_view replaced;  // every maximal ill-formed subpart one U+FFFD
};

constexpr IllFormed ill_formed[] = {
    // Bytes that never start a sequence.
    {"\x80", R},
    {"\xBF", R},
    {"\x80\xBF\x80", R R R},
    {"\xC0\x80", R R},  // overlong NUL
    {"\xC1\xBF", R R},
    {"\xF5\x80\x80\x80", R R R R},
    {"\xF8\x88\x80\x80\x80", R R R R R},
    {"\xFE", R},
    {"\xFF", R},
    // Second bytes outside the range that their lead byte allows.
    {"\xE0\x80\x80", R R R},  // overlong
    {"\xE0\x9F\xBF", R R R},
    {"\xED\xA0\x80", R R R},  // a surrogate
    {"\xED\xBF\xBF", R R R},
    {"\xF0\x80\x80\x80", R R R R},  // overlong
    {"\xF0\x8F\xBF\xBF", R R R R},
    {"\xF4\x90\x80\x80", R R R R},  // above U+10FFFF
    {"\xF4\xBF\xBF\xBF", R R R R},
    // Truncated sequences: the part that was right so far is one subpart.
    {"\xC2", R},
    {"\xC2" "A", R "A"},
    {"\xC2\xC2\x80", R "\xC2\x80"},
    {"\xE0\xA0", R},
    {"\xE0\xA0" "A", R "A"},
    {"\xE1\x80", R},
    {"\xE1\x80\xE1\x80\x80", R "\xE1\x80\x80"},
    {"\xED\x9F", R},
    {"\xF0\x90\x80", R},
    {"\xF0\x90\x80" "A", R "A"},
    {"\xF1\x80\x80\xE1\x80", R R},
    {"\xF4\x8F\xBF", R},
    {"\xF4\x8F\xBF\x7F", R "\x7F"},
    // The example of the Unicode standard for the practice of replacement.
    {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" R R R "b" R "c" R R "d"},
    // Past the ASCII words that the validation skips quickly.
    {"abcdefg\x80", "abcdefg" R},
    {"abcdefgh\x80", "abcdefgh" R},
    {"abcdefghijklmnopqrstuvw\xED\xA0\x80xyz", "abcdefghijklmnopqrstuvw" R R R "xyz"},
    {"\xC3\xA9\xC3", "\xC3\xA9" R},
};

#undef R

TEST(Utf8, IllFormedSequencesAreInvalidAndEachSubpartReplacedOnce) {
  for (IllFormed const& row : ill_formed) {
    SCOPED_TRACE(hex(row.bytes));
    EXPECT_FALSE(is_valid_utf8(row.bytes));
    std::string const replaced = decode_utf8_leniently(row.bytes);
    EXPECT_EQ(hex(replaced), hex(row.replaced));
    EXPECT_TRUE(is_valid_utf8(replaced));
  }
}

// One sequence at every offset of an ASCII text that spans several words.
TEST(Utf8, OneSequenceAtEveryOffsetOfAnAsciiText) {
  struct Row {
    std::string_view sequence;
    bool valid;
  };
  constexpr Row rows[] = {
      {"\x80", false}, {"\xFF", false}, {"\xC3\xA9", true}, {"\xF4\x8F\xBF\xBF", true},
      {"\xED\xA0\x80", false},
  };
  for (Row const& row : rows) {
    for (std::size_t offset = 0; offset <= 24; ++offset) {
      std::string text(32, 'a');
      text.replace(offset, row.sequence.size(), row.sequence);
      SCOPED_TRACE(hex(text));
      EXPECT_EQ(is_valid_utf8(text), row.valid);
      EXPECT_EQ(decode_utf8_leniently(text) == text, row.valid);
    }
  }
}

// WTF-8 and UTF-16: every code point, surrogates included, one way and
// back; only surrogates that stand alone make UTF-16 invalid as UTF-8.
struct Wtf8Row {
  std::string_view bytes;
  std::u16string_view units;
  bool valid_utf8;
};

constexpr Wtf8Row wtf8_rows[] = {
    {"", u"", true},
    {"a.txt", u"a.txt", true},
    {"\x7F\xC2\x80\xDF\xBF", u"\x7F\x80\x7FF", true},
    {"\xE0\xA0\x80\xEF\xBF\xBF", u"\x800\xFFFF", true},
    {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\xD800\xDC00\xDBFF\xDFFF", true},
    {"\xF0\x9F\x98\x80.txt", u"\xD83D\xDE00.txt", true},
    {"\xED\xA0\x80", u"\xD800", false},            // a high surrogate alone
    {"\xED\xBF\xBF", u"\xDFFF", false},            // a low surrogate alone
    {"a\xED\xA0\x80" "b", u"a\xD800" "b", false},  // a high one before a non-surrogate
    {"\xED\xB0\x80\xED\xA0\x80", u"\xDC00\xD800", false},  // low before high: no pair
};

TEST(Wtf8, ConvertsToUtf16AndBack) {
  for (Wtf8Row const& row : wtf8_rows) {
    SCOPED_TRACE(hex(row.bytes));
    std::u16string units(row.bytes.size(), u'\0');
    units.resize(wtf8_to_utf16(row.bytes, units.data()));
    EXPECT_EQ(units, row.units);
    EXPECT_EQ(utf16_to_utf8(row.units, Encoding::Wtf8), std::optional<std::string>(row.bytes));
    EXPECT_EQ(utf16_to_utf8(row.units, Encoding::Utf8).has_value(), row.valid_utf8);
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid_utf8);
  }
}

TEST(Concat, JoinsStringsCharactersAndIntegers) {
  std::string const owned = "owned";
  EXPECT_EQ(concat(), "");
  EXPECT_EQ(concat("a", 'b', "c"sv, owned), "abcowned");
  EXPECT_EQ(concat("OS Error ", 123, " (os error ", -45, ")"), "OS Error 123 (os error -45)");
  EXPECT_EQ(concat(0), "0");
  EXPECT_EQ(concat(INT32_MIN, ' ', INT32_MAX), "-2147483648 2147483647");
  EXPECT_EQ(concat(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(concat(UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(concat(std::size_t{42}, 'x'), "42x");
  // Only char itself is a character; the other byte-sized types are numbers.
  EXPECT_EQ(concat(std::int8_t{-1}, std::uint8_t{255}), "-1255");
  EXPECT_EQ(concat('\0', "a"), "\0a"sv);
}

}  // namespace
}  // namespace veltamore
