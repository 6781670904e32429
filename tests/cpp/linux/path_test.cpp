// Paths on Linux: the native form, and joining names onto directories.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "veltamore/directory.hpp"
#include "veltamore/native_path.hpp"

namespace veltamore {
namespace {

using namespace std::string_view_literals;

TEST(ToNativePath, RejectsANulAnywhere) {
  for (std::string_view path : {"\0"sv, "\0/tmp"sv, "/tmp/a\0b"sv, "/tmp/a\0"sv,
                                std::string_view("\0\0\0", 3)}) {
    std::expected<NativePath, IoError> native = to_native_path(path);
    ASSERT_FALSE(native.has_value()) << "length " << path.size();
    EXPECT_EQ(native.error().kind(), ErrorKind::InvalidInputParameter);
    EXPECT_EQ(native.error().os_code(), std::nullopt);
    EXPECT_EQ(native.error().message(), "strings passed to WinAPI cannot contain NULs");
  }
  std::string long_path(5000, 'a');
  long_path[4000] = '\0';
  EXPECT_FALSE(to_native_path(long_path).has_value());
}

// Lengths around the size that still fits without the heap.
TEST(ToNativePath, IsThePathAndOneTerminatingZero) {
  for (std::size_t length : {0u, 1u, 2u, 254u, 255u, 256u, 257u, 511u, 4096u, 100000u}) {
    std::string path(length, 'x');
    for (std::size_t i = 0; i < length; ++i) {
      path[i] = static_cast<char>('a' + i % 26);
    }
    std::expected<NativePath, IoError> native = to_native_path(path);
    ASSERT_TRUE(native.has_value()) << "length " << length;
    char const* bytes = native->c_str();
    EXPECT_EQ(std::strlen(bytes), length);
    EXPECT_EQ(std::string_view(bytes, length), path) << "length " << length;
  }
  // Bytes that are not UTF-8 pass through unchanged.
  std::expected<NativePath, IoError> raw = to_native_path("dir/\xFF\xFE/\xED\xA0\x80");
  ASSERT_TRUE(raw.has_value());
  EXPECT_STREQ(raw->c_str(), "dir/\xFF\xFE/\xED\xA0\x80");
}

struct JoinRow {
  std::string_view directory;
  std::string_view name;
  std::string_view joined;
};

TEST(JoinPath, LinuxAddsOneSlashUnlessEmptyOrAlreadyEndingInOne) {
  constexpr JoinRow rows[] = {
      {"", "a.txt", "a.txt"},
      {"/", "a.txt", "/a.txt"},
      {"dir", "a.txt", "dir/a.txt"},
      {"dir/", "a.txt", "dir/a.txt"},
      {"dir//", "a.txt", "dir//a.txt"},
      {"/a/b", "c", "/a/b/c"},
      {".", "x", "./x"},
      {"..", "x", "../x"},
      {"dir\\", "x", "dir\\/x"},  // a backslash is an ordinary character here
      {"C:", "x", "C:/x"},
      {"d\xFF", "\xFE", "d\xFF/\xFE"},
  };
  for (JoinRow const& row : rows) {
    std::string appended(row.directory);
    append_path_component(appended, row.name);
    EXPECT_EQ(appended, row.joined) << '"' << row.directory << "\" + \"" << row.name << '"';
  }
}

TEST(JoinPath, AppendingComponentsOneAfterAnother) {
  std::string path = "/top";
  append_path_component(path, "a");
  append_path_component(path, "b");
  EXPECT_EQ(path, "/top/a/b");
}

}  // namespace
}  // namespace veltamore
