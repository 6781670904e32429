// The line format of coreutils sha256sum, as its own output shows it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "veltamore/digest_line.hpp"

namespace veltamore {
namespace {

using namespace std::string_literals;

HexDigest digest_of_x() {
  HexDigest digest;
  std::string_view const text = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
  std::copy(text.begin(), text.end(), digest.characters.begin());
  return digest;
}

struct Case {
  std::string name;
  LineForm form;
  std::string line;
};

TEST(DigestLine, AsSha256sumWritesIt) {
  std::string const x = std::string(digest_of_x().text());
  Case const cases[] = {
      {"f", {false, false}, x + "  f\n"},
      {"with space", {false, false}, x + "  with space\n"},
      {"back\\slash", {false, false}, "\\" + x + "  back\\\\slash\n"},
      {"line\nbreak", {false, false}, "\\" + x + "  line\\nbreak\n"},
      {"carriage\rreturn", {false, false}, "\\" + x + "  carriage\\rreturn\n"},
      {"not \xff utf-8", {false, false}, x + "  not \xff utf-8\n"},
      {"f", {true, false}, "SHA256 (f) = " + x + "\n"},
      {"a\\b", {true, false}, "\\SHA256 (a\\\\b) = " + x + "\n"},
      {"line\nbreak", {false, true}, x + "  line\nbreak\0"s},  // never escaped
      {"f", {true, true}, "SHA256 (f) = " + x + "\0"s},
  };
  for (Case const& c : cases) {
    std::string text = "before|";
    append_digest_line(text, c.name, digest_of_x(), c.form);
    EXPECT_EQ(text, "before|" + c.line) << c.name;
  }
}

// A manifest's lines go one after another into a string that grows as it
// goes, names short and long.
TEST(DigestLine, ManyLinesInOneText) {
  std::string const x = std::string(digest_of_x().text());
  std::string text;
  std::string expected;
  for (std::size_t length = 1; length < 3000; length += 7) {
    std::string const name(length, 'n');
    append_digest_line(text, name, digest_of_x(), LineForm{false, false});
    expected += x + "  " + name + "\n";
    ASSERT_EQ(text, expected) << length;
  }
}

}  // namespace
}  // namespace veltamore
