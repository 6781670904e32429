// Names relative to a directory, and paths compared as the files they name:
// os.path.normpath and os.path.join are the oracles the cases come from.
#include <gtest/gtest.h>

#include <string>

#include "command/names.hpp"

namespace veltamore {
namespace {

TEST(Names, NormalisedAsNormpathDoes) {
  std::pair<char const*, char const*> const cases[] = {
      {"", "."},         {".", "."},          {"a/..", "."},       {"./a/./b/", "a/b"},
      {"a//b", "a/b"},   {"../a", "../a"},    {"a/../../b", "../b"}, {"/../a", "/a"},
      {"//a", "//a"},    {"///a//b", "/a/b"}, {"a/b/../..", "."},  {"../..", "../.."},
  };
  for (auto const& [path, normalised] : cases) {
    EXPECT_EQ(normalized_path(path), normalised) << path;
  }
  EXPECT_EQ(absolute_path("/home/u", "a/../b"), "/home/u/b");
  EXPECT_EQ(absolute_path("/home/u", "/x/./y"), "/x/y");
}

TEST(Names, ResolvedFromInsideTheDirectory) {
  NameBase const none(std::nullopt);
  EXPECT_EQ(none.resolve("a/b"), "a/b");
  EXPECT_EQ(none.name_offset("a/b"), 0u);

  NameBase const base(std::string("moved"));
  EXPECT_EQ(base.resolve("a/b"), "moved/a/b");
  EXPECT_EQ(base.resolve("/abs"), "/abs");
  EXPECT_EQ(base.resolve("."), "moved");
  EXPECT_EQ(base.resolve("sub/.."), "moved");
  EXPECT_EQ(base.resolve("./"), "moved");
  EXPECT_EQ(base.resolve(".hidden"), "moved/.hidden");
  EXPECT_EQ(base.resolve("..."), "moved/...");
  EXPECT_EQ(base.name("moved/a/b"), "a/b");
  EXPECT_EQ(base.name("moved"), "");
  EXPECT_EQ(base.name("elsewhere/a"), "elsewhere/a");
  EXPECT_EQ(base.name("movedaway/a"), "movedaway/a");

  NameBase const slashed(std::string("moved/"));
  EXPECT_EQ(slashed.resolve("a"), "moved/a");
  EXPECT_EQ(slashed.name("moved/a"), "a");
}

}  // namespace
}  // namespace veltamore
