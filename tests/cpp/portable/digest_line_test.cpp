// The line format of coreutils sha256sum, as its own output shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "command/digest_line.hpp"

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

// What a list reads as: each digest line as "NUMBER NAME" (the name's
// bytes as they are), and the numbers of the malformed lines.
struct Read {
  std::vector<std::string> entries;
  std::vector<std::size_t> malformed;
  bool operator==(Read const&) const = default;
};

void PrintTo(Read const& read, std::ostream* out) {
  *out << "entries:";
  for (std::string const& entry : read.entries) {
    *out << " " << ::testing::PrintToString(entry);
  }
  *out << ", malformed:";
  for (std::size_t const line : read.malformed) {
    *out << " " << line;
  }
}

Read read(std::string_view data, ListReading reading = {false, false}) {
  DigestList const list = read_digest_list(data, reading);
  Read result{{}, list.malformed_lines};
  for (ListEntry const& entry : list.entries) {
    EXPECT_EQ(entry.digest.text(), digest_of_x().text()) << entry.name;
    result.entries.push_back(std::to_string(entry.line) + " " + entry.name);
  }
  return result;
}

struct ListCase {
  std::string data;
  Read read;
};

TEST(DigestList, ReadsTheFormsThatSha256sumReads) {
  std::string const x = std::string(digest_of_x().text());
  std::string upper = x;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  ListCase const cases[] = {
      // Mode marks: what follows the mark is the name.
      {x + "  f\n" + x + " *g\n" + x + "  *h\n" + x + "   i\n",
       {{"1 f", "2 g", "3 *h", "4  i"}, {}}},
      // Digits in either case, blanks before a line, CR LF, a tab as separator.
      {upper + "  f\n \t" + x + "  f\r\n" + x + "\t*f\n", {{"1 f", "2 f", "3 f"}, {}}},
      // Tag lines: the name up to the last ')', blanks around '=' or none.
      {"SHA256 (f) = " + x + "\nSHA256(a) b) =\t " + x + "\nSHA256 () = " + x + "\n",
       {{"1 f", "2 a) b", "3 "}, {}}},
      {"SHA256  (f) = " + x + "\nSHA256 (f) = " + x + " \nSHA256 f) = " + x +
           "\nsha256 (f) = " + x + "\nSHA256 (f) " + x + "\n",
       {{}, {1, 2, 3, 4, 5}}},
      // Escaped lines: only \\, \n and \r, and no 0 byte; elsewhere a 0 byte
      // ends the name.
      {"\\" + x + "  a\\\\b\\nc\\rd\n\\SHA256 (e\\\\) = " + x + "\n",
       {{"1 a\\b\nc\rd", "2 e\\"}, {}}},
      {"\\" + x + "  f\\x\n\\" + x + "  f\\\n\\" + x + "  f\0g\n"s + x + "  f\\n\n",
       {{"4 f\\n"}, {1, 2, 3}}},
      {x + "  f\0and more\n"s, {{"1 f"}, {}}},
      // Comments and blank lines count in the numbers; a last line needs no
      // line feed; one CR goes.
      {"# comment\n\n\r\n  # not one\n   \n#\n" + x + "  f", {{"7 f"}, {4, 5}}},
      {x + "  f\r\r\n\n", {{"1 f\r"}, {}}},
      // The first untagged line settles the form, and tag lines do not.
      {"SHA256 (t) = " + x + "\n" + x + " f\n" + x + "  f\n" + x + " *f\n" + x + "\tf\n",
       {{"1 t", "2 f", "3  f", "4 *f", "5 f"}, {}}},
      {x + " *f\n" + x + " f\n" + x + "  \n" + x + "  f\n", {{"1 f", "4 f"}, {2, 3}}},
      {x + "  \n" + x + "  f\n" + x + " f\n", {{"1  ", "2  f", "3 f"}, {}}},
      // Not digest lines.
      {x + "0  f\n" + x + "\n" + x.substr(1) + "  f\n" + x + "\vf\nf\n", {{}, {1, 2, 3, 4, 5}}},
      {x + "  -\n", {{"1 -"}, {}}},
  };
  for (ListCase const& c : cases) {
    EXPECT_EQ(read(c.data), c.read) << c.data;
  }
}

TEST(DigestList, StandardInputAndNulTerminatedLists) {
  std::string const x = std::string(digest_of_x().text());
  EXPECT_EQ(read(x + "  -\n" + x + "  f\n", {false, true}), (Read{{"2 f"}, {1}}));
  // Names are taken as they are: a line feed or a CR belongs to them.
  std::string const zero =
      x + "  a\nb\r" + "\0#\0\0"s + x + "  f\0"s + "SHA256 (g\n) = " + x + "\0bad"s;
  EXPECT_EQ(read(zero, {true, false}), (Read{{"1 a\nb\r", "4 f", "5 g\n"}, {6}}));
}

}  // namespace
}  // namespace veltamore
