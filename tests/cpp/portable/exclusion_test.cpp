// Shell patterns, and the exclusions of a walk made of them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "veltamore/exclusion.hpp"

namespace veltamore {
namespace {

struct Case {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

constexpr Case cases[] = {
    {"", "", true},
    {"", "a", false},
    {"abc", "abc", true},
    {"abc", "abd", false},
    {"abc", "ab", false},
    {"*", "", true},
    {"*", "anything", true},
    {"*", "a/b", false},  // a star stops at a slash
    {"*.log", "x.log", true},
    {"*.log", "dir/x.log", false},
    {"*/*.log", "dir/x.log", true},
    {"**", "a/b/c", true},
    {"**.log", "a/b/c.log", true},
    {"a/**/b", "a/b", true},  // **/ stands for no directory too
    {"a/**/b", "a/x/y/b", true},
    {"a/**/b", "a/xb", false},
    {"**/b", "b", true},
    {"**/b", "x/b", true},
    {"x**/b", "x/b", true},  // there, ** stands for nothing
    {"x**/b", "xy/z/b", true},
    {"?", "a", true},
    {"?", "", false},
    {"?", "/", false},
    {"??", "é", false},  // one character, two bytes
    {"?", "é", true},
    {"na?ve", "naïve", true},
    {"?", "\xff", true},  // a byte that is not UTF-8 is a character of its own
    {"\xff", "\xff", true},
    {"[ab]", "a", true},
    {"[ab]", "c", false},
    {"[!ab]", "c", true},
    {"[^ab]", "a", false},
    {"[a-c]x", "bx", true},
    {"[a-c]x", "dx", false},
    {"[]]", "]", true},  // a bracket first is part of the set
    {"[!]]", "a", true},
    {"[é-ë]", "ê", true},  // ranges of code points
    {"[a-]", "-", true},
    {"[/]", "/", false},  // a set never matches a slash
    {"[ab", "[ab", true},  // no closing bracket: plain characters
    {"\\*", "*", true},
    {"\\*", "a", false},
    {"\\[x]", "[x]", true},
    {"a\\", "a\\", true},  // a final backslash is itself
    {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // and quickly
    {"**a**a**a**a**b", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a", false},
};

TEST(GlobMatches, Table) {
  for (Case const& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches)
        << "'" << c.pattern << "' against '" << c.text << "'";
  }
}

// Fifty `**/` among 200 components, against a path of 300 that has more
// than enough of what they need, and one that ends wrong: a matcher that
// tries each way of sharing the path out among the stars runs for ever on
// the second (the unit tests' time limit ends it).
TEST(GlobMatches, ManyDoubleStarsCostThePatternTimesThePathAtMost) {
  std::string pattern;
  for (int group = 0; group < 50; ++group) pattern += group == 0 ? "**/a/b/c" : "/**/a/b/c";
  std::string path;
  for (int group = 0; group < 100; ++group) path += "a/b/c/";
  EXPECT_TRUE(glob_matches(pattern, path + "a/b/c"));
  EXPECT_FALSE(glob_matches(pattern, path + "d"));
  EXPECT_FALSE(glob_matches(pattern, path.substr(0, 49 * 6) + "a/b"));
}

TEST(Exclusions, AnEntryIsExcludedByItsPathBelowTheTopOrByItsName) {
  Exclusions const exclusions({"*.tmp", "build", "docs/old"});
  EXPECT_TRUE(exclusions.excludes("a.tmp", "a.tmp"));
  EXPECT_TRUE(exclusions.excludes("src/deep/a.tmp", "a.tmp"));
  EXPECT_TRUE(exclusions.excludes("src/build", "build"));
  EXPECT_TRUE(exclusions.excludes("docs/old", "old"));
  EXPECT_FALSE(exclusions.excludes("src/docs/old", "old"));
  EXPECT_FALSE(exclusions.excludes("src/a.c", "a.c"));
  EXPECT_FALSE(Exclusions({}).excludes("anything", "anything"));
  EXPECT_TRUE(Exclusions({}).empty());
}

}  // namespace
}  // namespace veltamore
