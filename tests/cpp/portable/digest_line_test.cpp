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

}  // namespace
}  // namespace veltamore
