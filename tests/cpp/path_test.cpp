// Paths: the native form, joining names onto directories on both
// platforms, and path text.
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
    EXPECT_EQ(join_path(row.directory, row.name), row.joined)
        << '"' << row.directory << "\" + \"" << row.name << '"';
    std::string appended(row.directory);
    append_path_component(appended, row.name);
    EXPECT_EQ(appended, row.joined);
  }
}

TEST(JoinPath, AppendingComponentsOneAfterAnother) {
  std::string path = "/top";
  append_path_component(path, "a");
  append_path_component(path, "b");
  EXPECT_EQ(path, "/top/a/b");
}

TEST(JoinWindowsPath, FollowsTheWindowsRules) {
  constexpr JoinRow rows[] = {
      {R"(C:\data)", "a.txt", R"(C:\data\a.txt)"},
      {R"(C:\data\)", "a.txt", R"(C:\data\a.txt)"},
      {R"(C:/data/)", "a.txt", R"(C:/data/a.txt)"},
      {R"(C:\data/)", "a.txt", R"(C:\data/a.txt)"},
      {R"(C:)", "a.txt", R"(C:a.txt)"},
      {R"(z:)", "a.txt", R"(z:a.txt)"},
      {R"(1:)", "a.txt", R"(1:\a.txt)"},    // not a drive letter
      {R"(CC:)", "a.txt", R"(CC:\a.txt)"},  // not a drive designator
      {R"(C:\)", "a.txt", R"(C:\a.txt)"},
      {R"()", "a.txt", R"(a.txt)"},
      {R"(data)", "a.txt", R"(data\a.txt)"},
      {R"(\)", "a.txt", R"(\a.txt)"},
      {R"(\\server\share)", "a.txt", R"(\\server\share\a.txt)"},
      {R"(//server/share)", "a.txt", R"(//server/share\a.txt)"},
      {R"(C:\data)", "*", R"(C:\data\*)"},
      {R"(\\.\C:\data)", "a.txt", R"(\\.\C:\data\a.txt)"},
      // Verbatim paths are rebuilt from their parts.
      {R"(\\?\C:\data\\x)", "a.txt", R"(\\?\C:\data\x\a.txt)"},
      {R"(\\?\C:\data\x\)", "a.txt", R"(\\?\C:\data\x\a.txt)"},
      {R"(\\?\C:\\\data)", "a.txt", R"(\\?\C:\data\a.txt)"},
      {R"(\\?\C:)", "a.txt", R"(\\?\C:\a.txt)"},
      {R"(\\?\C:\)", "a.txt", R"(\\?\C:\a.txt)"},
      {R"(\\?\C:\data/x)", "a.txt", R"(\\?\C:\data/x\a.txt)"},  // a slash is no separator
      {R"(\\?\C:\.\..\x)", "a.txt", R"(\\?\C:\.\..\x\a.txt)"},  // nor are dots resolved
      {R"(\\?\UNC\server\share)", "a.txt", R"(\\?\UNC\server\share\a.txt)"},
      {R"(\\?\UNC\server\share\)", "a.txt", R"(\\?\UNC\server\share\a.txt)"},
      {R"(\\?\UNC\server\share\\dir)", "a.txt", R"(\\?\UNC\server\share\dir\a.txt)"},
      {R"(\\?\UNC\server)", "a.txt", R"(\\?\UNC\server\a.txt)"},
      {R"(\\?\name)", "a.txt", R"(\\?\name\a.txt)"},
      {R"(\\?\name\sub\\dir)", "a.txt", R"(\\?\name\sub\dir\a.txt)"},
      {R"(\\?\Volume{01234567-89ab}\data)", "*", R"(\\?\Volume{01234567-89ab}\data\*)"},
  };
  for (JoinRow const& row : rows) {
    EXPECT_EQ(join_windows_path(row.directory, row.name), row.joined)
        << row.directory << " + " << row.name;
  }
}

TEST(PathText, IsThePathWhenValidUtf8) {
  for (std::string_view path : {""sv, "/tmp/a.txt"sv, "/tmp/\xC3\xA9t\xC3\xA9"sv, "a\0b"sv}) {
    std::optional<std::string_view> text = path_text(path);
    ASSERT_TRUE(text.has_value()) << path;
    EXPECT_EQ(text->data(), path.data());
    EXPECT_EQ(text->size(), path.size());
  }
  for (std::string_view path : {"\xFF"sv, "/tmp/\xFF/below/it.txt"sv, "/tmp/\xED\xA0\x80"sv,
                                "/tmp/name\xC3"sv}) {
    EXPECT_EQ(path_text(path), std::nullopt) << path;
  }
}

}  // namespace
}  // namespace veltamore
