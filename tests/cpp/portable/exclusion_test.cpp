// Shell patterns, and the exclusions of a walk made of them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "veltamore/exclusion.hpp"
#include "veltamore/paths.hpp"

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

struct FormCase {
  std::string_view pattern;
  std::string_view path;  // below the top, named "py"
  bool directory;
  bool excluded;
};

constexpr FormCase forms[] = {
    {"json/", "json", true, true},  // a trailing slash: directories only
    {"json/", "a/json", true, true},
    {"json/", "b/json", false, false},
    {"json//", "json", true, true},
    {"a/json/", "a/json", true, true},
    {"a/json/", "json", true, false},
    {"/json", "json", false, true},  // a leading slash: anchored at the top
    {"/json", "a/json", true, false},
    {"./json", "json", true, true},
    {"./json", "a/json", false, false},
    {"py/json", "json", true, true},  // the top as it was named
    {"py/json", "a/json", true, false},
    {"./py/json", "json", true, true},
    {"py/a/json/", "a/json", true, true},
    {"py/a/json/", "a/json", false, false},
    {"/json/", "json", true, true},
    {"/json/", "json", false, false},
    {"/json/", "a/json", true, false},
    {"/*/json", "a/json", false, true},
    {"/*/json", "json", false, false},
    {"py", "py", false, true},  // no slash: a name, as before
    {"/", "json", true, false},
};

TEST(Exclusions, TrailingSlashesAndAnchors) {
  for (FormCase const& c : forms) {
    Exclusions const exclusions({std::string(c.pattern)}, "./py/");
    std::string_view const name = c.path.substr(c.path.rfind('/') + 1);
    bool const excluded = exclusions.excludes(c.path, name) ||
                          (c.directory && exclusions.excludes_directory(c.path, name));
    EXPECT_EQ(excluded, c.excluded) << "'" << c.pattern << "' against '" << c.path << "'"
                                    << (c.directory ? " (a directory)" : "");
    EXPECT_EQ(exclusions.matched(), std::vector<bool>{c.excluded}) << c.pattern;
  }
}

TEST(Exclusions, WhereBackslashSeparatesItAnchorsAndEndsAsASlashDoes) {
  if (!is_path_separator('\\')) {
    GTEST_SKIP() << "a backslash escapes here";
  }
  Exclusions const exclusions({"py\\json", "\\a\\b", "dir\\"}, "py\\");
  EXPECT_TRUE(exclusions.excludes("json", "json"));
  EXPECT_FALSE(exclusions.excludes("x\\json", "json"));
  EXPECT_TRUE(exclusions.excludes("a\\b", "b"));
  EXPECT_FALSE(exclusions.excludes("x\\a\\b", "b"));
  EXPECT_TRUE(exclusions.excludes_directory("x\\dir", "dir"));
  EXPECT_FALSE(exclusions.excludes("x\\dir", "dir"));
}

TEST(Exclusions, EachPatternThatMatchedIsKnownEvenAfterAnother) {
  Exclusions const exclusions({"*.log", "a.*", "nothing", "dir/"});
  EXPECT_TRUE(exclusions.excludes("a.log", "a.log"));
  EXPECT_FALSE(exclusions.excludes("dir", "dir"));
  EXPECT_EQ(exclusions.matched(), (std::vector<bool>{true, true, false, false}));
  EXPECT_TRUE(exclusions.excludes_directory("dir", "dir"));
  EXPECT_EQ(exclusions.matched(), (std::vector<bool>{true, true, false, true}));
}

TEST(Exclusions, AnAnchoredPatternWithManyDoubleStarsCostsLittle) {
  std::string pattern = "/";
  for (int group = 0; group < 50; ++group) pattern += "**/a/";
  pattern += "b/";
  std::string path;
  for (int group = 0; group < 100; ++group) path += "a/";
  Exclusions const exclusions({pattern});
  EXPECT_FALSE(exclusions.excludes_directory(path + "c", "c"));
  EXPECT_TRUE(exclusions.excludes_directory(path + "b", "b"));
}

}  // namespace
}  // namespace veltamore
