// The manifest's map and its keyed hash.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "veltamore/manifest.hpp"

namespace veltamore {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

Digest digest_of(std::uint32_t seed) {
  Digest digest;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<std::uint8_t>((seed >> (8 * (i % 4))) ^ (i * 37));
  }
  return digest;
}

// Every visit of a drain as (key, digest), in visiting order.
std::vector<std::pair<std::string, Digest>> visits(Manifest& manifest) {
  std::vector<std::pair<std::string, Digest>> seen;
  std::move(manifest).drain([&](std::string_view key, Digest const& digest) {
    seen.emplace_back(std::string(key), digest);
    return true;
  });
  return seen;
}

std::map<std::string, Digest> as_map(Manifest manifest) {
  std::size_t const size = manifest.size();
  std::map<std::string, Digest> entries;
  for (auto& [key, digest] : visits(manifest)) {
    EXPECT_TRUE(entries.emplace(key, digest).second) << "visited twice: " << key;
  }
  EXPECT_EQ(entries.size(), size);
  return entries;
}

constexpr HashKey fixed_key{0x0123456789abcdefULL, 0xfedcba9876543210ULL};

TEST(Manifest, InsertAndReplace) {
  Manifest empty(fixed_key);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(visits(empty).empty());

  Manifest manifest(fixed_key);
  manifest.insert("a", digest_of(1));
  manifest.insert("ab", digest_of(2));
  manifest.insert("", digest_of(3));
  manifest.insert("a\0"sv, digest_of(4));
  EXPECT_EQ(manifest.size(), 4u);
  manifest.insert("a", digest_of(5));
  EXPECT_EQ(manifest.size(), 4u);
  std::map<std::string, Digest> const expected = {
      {"a", digest_of(5)}, {"ab", digest_of(2)}, {"", digest_of(3)}, {"a\0"s, digest_of(4)}};
  EXPECT_EQ(as_map(std::move(manifest)), expected);
}

// Whether a key was inserted with a directory part or not, and how long
// that part was, a key is one key.
TEST(Manifest, ReplacingIgnoresHowTheKeyWasSplit) {
  Manifest manifest(fixed_key);
  manifest.insert("dir/a", digest_of(1), 4);
  manifest.insert("dir/a", digest_of(2), 0);
  manifest.insert("dir/a", digest_of(3), 2);
  manifest.insert("top/b", digest_of(4), 0);
  manifest.insert("top/b", digest_of(5), 4);
  EXPECT_EQ(manifest.size(), 2u);
  std::map<std::string, Digest> const expected = {{"dir/a", digest_of(3)},
                                                  {"top/b", digest_of(5)}};
  EXPECT_EQ(as_map(std::move(manifest)), expected);
}

TEST(Manifest, DrainVisitsEveryEntryOnceWithItsKeyAndDigest) {
  struct Row {
    std::string_view key;
    std::size_t directory_length;
  };
  // Directories that come back after another, keys without a directory
  // part between them, a key that is all directory, and directories that
  // are prefixes of one another.
  constexpr Row rows[] = {
      {"/data/one/a", 10},
      {"/data/one/b", 10},
      {"/data/two/c", 10},
      {"/data/one/d", 10},
      {"loose", 0},
      {"/data/two/e", 10},
      {"/data/one/", 10},
      {"/data/", 6},
      {"/data/x", 0},
      {"/data/one/f", 10},
      {"/data/one/two/g", 14},
      {"/data/on", 6},
      {"/data/one/h", 0},
      {"/data/one/i", 10},
  };
  Manifest manifest(fixed_key);
  std::map<std::string, Digest> expected;
  std::uint32_t seed = 100;
  for (Row const& row : rows) {
    manifest.insert(row.key, digest_of(seed), row.directory_length);
    expected.emplace(std::string(row.key), digest_of(seed));
    ++seed;
  }
  EXPECT_EQ(manifest.size(), std::size(rows));
  EXPECT_EQ(as_map(std::move(manifest)), expected);
}

TEST(Manifest, OrderFollowsTheHashKey) {
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) {
    keys.push_back("/tree/dir" + std::to_string(i % 7) + "/file" + std::to_string(i));
  }
  auto fill = [&](HashKey key) {
    Manifest manifest(key);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      manifest.insert(keys[i], digest_of(static_cast<std::uint32_t>(i)), 11);
    }
    return manifest;
  };
  EXPECT_EQ(as_map(fill({1, 2})), as_map(fill({3, 4})));
  Manifest first = fill({1, 2});
  Manifest same = fill({1, 2});
  Manifest second = fill({3, 4});
  auto const first_visits = visits(first);
  EXPECT_EQ(first_visits, visits(same));
  EXPECT_NE(first_visits, visits(second));

  std::vector<std::string> visited;
  for (auto& [key, digest] : first_visits) visited.push_back(key);
  EXPECT_NE(visited, keys) << "the order of insertion";
}

TEST(Manifest, ManyEntriesAllFound) {
  constexpr std::uint32_t count = 200000;
  Manifest manifest(fixed_key);
  auto key_of = [](std::uint32_t i) {
    return "/some/rather/long/root/directory/d" + std::to_string(i / 50) + "/f" + std::to_string(i);
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string const key = key_of(i);
    manifest.insert(key, digest_of(i), key.rfind('/') + 1);
  }
  ASSERT_EQ(manifest.size(), count);
  std::map<std::string, Digest> const entries = as_map(std::move(manifest));
  ASSERT_EQ(entries.size(), count);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto const found = entries.find(key_of(i));
    ASSERT_NE(found, entries.end()) << key_of(i);
    ASSERT_EQ(found->second, digest_of(i)) << key_of(i);
  }
}

TEST(Manifest, KeysLongerThanAStorageChunk) {
  Manifest manifest(fixed_key);
  std::string const directory = "/" + std::string(300000, 'd') + "/";
  std::string const long_key = directory + std::string(400000, 'n');
  manifest.insert("short", digest_of(1));
  manifest.insert(long_key, digest_of(2), directory.size());
  manifest.insert(directory + "x", digest_of(3), directory.size());
  manifest.insert("after", digest_of(4));
  std::map<std::string, Digest> const expected = {{"short", digest_of(1)},
                                                  {long_key, digest_of(2)},
                                                  {directory + "x", digest_of(3)},
                                                  {"after", digest_of(4)}};
  EXPECT_EQ(as_map(std::move(manifest)), expected);
}

TEST(Manifest, SurvivesAMove) {
  Manifest source(fixed_key);
  source.insert("/d/a", digest_of(1), 3);
  source.insert("/d/b", digest_of(2), 3);
  Manifest moved(std::move(source));
  moved.insert("/d/c", digest_of(3), 3);
  std::map<std::string, Digest> const expected = {
      {"/d/a", digest_of(1)}, {"/d/b", digest_of(2)}, {"/d/c", digest_of(3)}};
  EXPECT_EQ(as_map(std::move(moved)), expected);
}

Manifest filled(std::uint32_t count) {
  Manifest manifest(fixed_key);
  for (std::uint32_t i = 0; i < count; ++i) {
    manifest.insert("/d" + std::to_string(i % 3) + "/" + std::to_string(i), digest_of(i), 3);
  }
  return manifest;
}

TEST(Manifest, DrainEmptiesTheManifest) {
  for (std::uint32_t count : {0u, 1u, 500u}) {
    Manifest manifest = filled(count);
    EXPECT_EQ(visits(manifest).size(), count);
    EXPECT_EQ(manifest.size(), 0u);
    EXPECT_TRUE(visits(manifest).empty());
    // Still a manifest that can be filled again.
    manifest.insert("again", digest_of(7));
    std::map<std::string, Digest> const expected = {{"again", digest_of(7)}};
    EXPECT_EQ(as_map(std::move(manifest)), expected);
  }
}

TEST(Manifest, DrainThatStopsEarlyStillEmptiesTheManifest) {
  Manifest manifest = filled(500);
  int calls = 0;
  std::move(manifest).drain([&](std::string_view, Digest const&) { return ++calls < 3; });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(manifest.size(), 0u);
  EXPECT_TRUE(visits(manifest).empty());
}

TEST(NextThreadHashKey, VariesFromCallToCall) {
  HashKey const first = next_thread_hash_key();
  HashKey const second = next_thread_hash_key();
  EXPECT_FALSE(first.k0 == second.k0 && first.k1 == second.k1);
}

// SipHash-1-3 of the bytes 00, 01, ..., i-1 under the key 00 01 ... 0f, as
// the authors' reference implementation gives them (the hash as a
// little-endian 64-bit word).
constexpr std::uint64_t reference_vectors[64] = {
    0xabac0158050fc4dc, 0xc9f49bf37d57ca93, 0x82cb9b024dc7d44d, 0x8bf80ab8e7ddf7fb,
    0xcf75576088d38328, 0xdef9d52f49533b67, 0xc50d2b50c59f22a7, 0xd3927d989bb11140,
    0x369095118d299a8e, 0x25a48eb36c063de4, 0x79de85ee92ff097f, 0x70c118c1f94dc352,
    0x78a384b157b4d9a2, 0x306f760c1229ffa7, 0x605aa111c0f95d34, 0xd320d86d2a519956,
    0xcc4fdd1a7d908b66, 0x9cf2689063dbd80c, 0x8ffc389cb473e63e, 0xf21f9de58d297d1c,
    0xc0dc2f46a6cce040, 0xb992abfe2b45f844, 0x7ffe7b9ba320872e, 0x525a0e7fdae6c123,
    0xf464aeb267349c8c, 0x45cd5928705b0979, 0x3a3e35e3ca9913a5, 0xa91dc74e4ade3b35,
    0xfb0bed02ef6cd00d, 0x88d93cb44ab1e1f4, 0x540f11d643c5e663, 0x2370dd1f8c21d1bc,
    0x81157b6c16a7b60d, 0x4d54b9e57a8ff9bf, 0x759f12781f2a753e, 0xcea1a3bebf186b91,
    0x2cf508d3ada26206, 0xb6101c2da3c33057, 0xb3f47496ae3a36a1, 0x626b57547b108392,
    0xc1d2363299e41531, 0x667cc1923f1ad944, 0x65704ffec8138825, 0x24f280d1c28949a6,
    0xc2ca1cedfaf8876b, 0xc2164bfc9f042196, 0xa16e9c9368b1d623, 0x49fb169c8b5114fd,
    0x9f3143f8df074c46, 0xc6fdaf2412cc86b3, 0x7eaf49d10a52098f, 0x1cf313559d292f9a,
    0xc44a30dda2f41f12, 0x36fae98943a71ed0, 0x318fb34c73f0bce6, 0xa27abf3670a7e980,
    0xb4bcc0db243c6d75, 0x23f8d852fdb71513, 0x8f035f4da67d8a08, 0xd89cd0e5b7e8f148,
    0xf6f4e6bcf7a644ee, 0xaec59ad80f1837f2, 0xc3b2f6154b6694e0, 0x9d199062b7bbb3a8,
};

TEST(SipHash13, ReferenceVectors) {
  constexpr HashKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::string message;
  for (std::size_t length = 0; length < std::size(reference_vectors); ++length) {
    EXPECT_EQ(siphash_1_3(key, message), reference_vectors[length]) << "length " << length;
    message += static_cast<char>(length);
  }
  EXPECT_EQ(siphash_1_3(HashKey{0, 0}, ""), 0xd1fba762150c532cULL);
}

}  // namespace
}  // namespace veltamore
