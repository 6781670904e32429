// The matcher of walked files against a list, against a set of the list's
// paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "command/listed_paths.hpp"

namespace veltamore {
namespace {

struct Lookup {
  std::string path;
  bool listed;
};

struct MatcherCase {
  char const* what;
  std::vector<std::string> list;
  std::vector<Lookup> lookups;
  std::vector<bool> found;  // by entry, after the lookups
};

class Matcher : public ::testing::TestWithParam<MatcherCase> {};

TEST_P(Matcher, FindsWhatTheListNamesAndMarksIt) {
  MatcherCase const& given = GetParam();
  ListedPaths listed(given.list);
  for (Lookup const& lookup : given.lookups) {
    SCOPED_TRACE(lookup.path);
    EXPECT_EQ(listed.contains(lookup.path), lookup.listed);
    EXPECT_EQ(listed.find(lookup.path), lookup.listed);
  }
  for (std::size_t entry = 0; entry < given.list.size(); ++entry) {
    EXPECT_EQ(listed.found(entry), given.found[entry]) << given.list[entry];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Matcher,
    ::testing::Values(
        MatcherCase{"empty list", {}, {{"/a", false}}, {}},
        MatcherCase{"one walk in order, with unlisted files between",
                    {"/t/a", "/t/c", "/t/e"},
                    {{"/t/0", false}, {"/t/a", true}, {"/t/b", false}, {"/t/e", true},
                     {"/t/z", false}},
                    {true, false, true}},
        MatcherCase{"a list out of order",
                    {"/t/e", "/t/a", "/t/c"},
                    {{"/t/a", true}, {"/t/c", true}, {"/t/d", false}},
                    {false, true, true}},
        MatcherCase{"a second walk that starts before the first one ended",
                    {"/a/x", "/b/x", "/b/y", "/c/x"},
                    {{"/b/x", true}, {"/b/y", true}, {"/a/x", true}, {"/a/y", false},
                     {"/c/x", true}},
                    {true, true, true, true}},
        MatcherCase{"the same path again, after others",
                    {"/t/a", "/t/b"},
                    {{"/t/a", true}, {"/t/b", true}, {"/t/b", true}, {"/t/a", true}},
                    {true, true}},
        MatcherCase{"a path named twice by the list",
                    {"/t/a", "/t/b", "/t/a"},
                    {{"/t/a", true}},
                    {true, false, true}},
        MatcherCase{"paths that only begin alike",
                    {"/t/a", "/t/a/b", "/t/a0", "/t/a b"},
                    {{"/t/a", true}, {"/t/a b", true}, {"/t/a/", false}, {"/t/a/b", true},
                     {"/t/a/b/c", false}, {"/t/a0", true}},
                    {true, true, true, true}}),
    [](::testing::TestParamInfo<MatcherCase> const& test) {
      std::string name = test.param.what;
      std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

// Long runs of walked files, listed or not, met in order and then out of
// order, agree with a set of the list's paths.
TEST(MatcherAgainstASet, ManyWalksOfRandomTrees) {
  std::mt19937 random(20261218);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> all;
    for (int i = 0; i < 2000; ++i) {
      all.push_back("/t/" + std::to_string(random() % 50) + "/" + std::to_string(random() % 400));
    }
    std::vector<std::string> list;
    std::set<std::string> listed_set;
    for (std::string const& path : all) {
      if (random() % 3 != 0) {
        list.push_back(path);
        listed_set.insert(path);
      }
    }
    ListedPaths listed(list);
    std::set<std::string> const walked_set(all.begin(), all.end());
    std::vector<std::string> walked(walked_set.begin(), walked_set.end());
    // Two walks, of a part of the tree and then of another, each in order.
    auto const middle = walked.begin() + static_cast<std::ptrdiff_t>(random() % walked.size());
    std::rotate(walked.begin(), middle, walked.end());
    for (std::string const& path : walked) {
      ASSERT_EQ(listed.find(path), listed_set.contains(path)) << path;
    }
    for (std::size_t entry = 0; entry < list.size(); ++entry) {
      ASSERT_TRUE(listed.found(entry)) << list[entry];
    }
  }
}

}  // namespace
}  // namespace veltamore
