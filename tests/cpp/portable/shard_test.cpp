// The shard of a key: the values that hashlib gives, and the separators of
// each platform counted as '/'.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "veltamore/paths.hpp"
#include "veltamore/shard.hpp"

namespace veltamore {
namespace {

// int.from_bytes(hashlib.sha256(key).digest()[:8], "big") % count + 1 for
// the counts 2, 10 and 1000.
struct Case {
  std::string_view key;
  std::array<std::uint64_t, 3> shards;
};

TEST(Shard, IsTheHashThatAnyoneCanCompute) {
  constexpr std::array<std::uint64_t, 3> counts{2, 10, 1000};
  Case const cases[] = {
      {"sub/file.txt", {1, 7, 17}},
      {"", {1, 3, 653}},
      {"a/b", {2, 2, 62}},
      {"\xff/x", {2, 8, 118}},
  };
  Sha256 sha256;
  for (Case const& given : cases) {
    for (std::size_t i = 0; i < counts.size(); ++i) {
      EXPECT_EQ(shard_of(given.key, counts[i], sha256), given.shards[i]) << given.key;
    }
  }
}

TEST(Shard, APlatformSeparatorCountsAsASlash) {
  Sha256 sha256;
  // Linux: a backslash is part of the name (hashlib's 2, 4, 204 for "a\b").
  std::array<std::uint64_t, 3> const expected =
      is_path_separator('\\') ? std::array<std::uint64_t, 3>{2, 2, 62}
                              : std::array<std::uint64_t, 3>{2, 4, 204};
  EXPECT_EQ(shard_of("a\\b", 2, sha256), expected[0]);
  EXPECT_EQ(shard_of("a\\b", 10, sha256), expected[1]);
  EXPECT_EQ(shard_of("a\\b", 1000, sha256), expected[2]);
}

TEST(Shard, AFilterHoldsItsShardsKeysOnly) {
  ShardFilter second{Shard{2, 10}};
  EXPECT_TRUE(second.holds("a/b"));
  EXPECT_FALSE(second.holds("sub/file.txt"));
  ShardFilter whole{Shard{1, 1}};
  EXPECT_TRUE(whole.holds("anything"));
}

}  // namespace
}  // namespace veltamore
