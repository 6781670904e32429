// Whether two texts are the same, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "veltamore/digest_comparison.hpp"

namespace veltamore {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(CompareHashes, NamedCases) {
  struct Row {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  constexpr Row rows[] = {
      {digest, digest, true},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {digest, "ca7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false},
      {digest, "ba7816bf8f01cfea414140de5dae2223a00361a396177a9cb410ff61f20015ad", false},
      {digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ae", false},
      {digest, digest.substr(0, 63), false},
      {digest.substr(0, 63), digest, false},
      {"abc", "abc\0"sv, false},
      {"a\0b"sv, "a\0b"sv, true},
      {"a\0b"sv, "a\0c"sv, false},
      {"BA78", "ba78", false},
      {"\x80", "\x00"sv, false},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", true},
  };
  for (Row const& row : rows) {
    EXPECT_EQ(compare_hashes(row.a, row.b), row.same) << '"' << row.a << "\" \"" << row.b << '"';
    EXPECT_EQ(compare_hashes(row.b, row.a), row.same);
  }
}

// Every length up to a few words, with a difference in any single bit
// of any byte: in the whole words and in the bytes after the last one.
TEST(CompareHashes, AnySingleDifferenceAtAnyLength) {
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string a(length, '\0');
    for (std::size_t i = 0; i < length; ++i) a[i] = "0123456789abcdef"[(i * 7) % 16];
    std::string const copy = a;
    ASSERT_TRUE(compare_hashes(a, copy)) << "length " << length;
    for (std::size_t position = 0; position < length; ++position) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string b = a;
        b[position] = static_cast<char>(b[position] ^ (1 << bit));
        ASSERT_FALSE(compare_hashes(a, b))
            << "length " << length << ", byte " << position << ", bit " << bit;
      }
    }
    if (length > 0) {
      EXPECT_FALSE(compare_hashes(a, a.substr(0, length - 1))) << "length " << length;
    }
  }
}

}  // namespace
}  // namespace veltamore
