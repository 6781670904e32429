// The conversion of a path into the system's form: which paths are passed
// on as they are, and which are made absolute and extended-length.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "os/windows/windows.hpp"
#include "veltamore/native_path.hpp"

namespace veltamore {
namespace {

using namespace std::string_literals;

std::wstring native(std::string_view path) {
  std::expected<NativePath, IoError> converted = to_native_path(path);
  EXPECT_TRUE(converted.has_value()) << path;
  return converted ? std::wstring(converted->c_str()) : std::wstring();
}

std::wstring widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// What the system makes of a path, in the extended-length form.
std::wstring absolute(std::wstring const& path) {
  wchar_t buffer[2048];
  DWORD const length = GetFullPathNameW(path.c_str(), 2048, buffer, nullptr);
  EXPECT_GT(length, 0u);
  std::wstring const full(buffer, length);
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// A path of exactly `units` units: `head`, then as many `a` as it takes.
std::string of_length(std::string head, std::size_t units) {
  head.resize(units, 'a');
  return head;
}

TEST(NativePath, HoldingNulFailsBeforeAnySystemCall) {
  for (std::string_view path : {"\0"s, "C:\\a\0b"s, "\0C:\\"s, "rel\0"s}) {
    SetLastError(1234);
    std::expected<NativePath, IoError> converted = to_native_path(path);
    ASSERT_FALSE(converted.has_value());
    EXPECT_EQ(converted.error().kind(), ErrorKind::InvalidInputParameter);
    EXPECT_EQ(converted.error().message(), "strings passed to WinAPI cannot contain NULs");
    EXPECT_EQ(GetLastError(), 1234u);
  }
}

TEST(NativePath, PathsPassedOnUnchanged) {
  std::string const long_tail(400, 'x');
  for (std::string const& path : {
           ""s,
           "C:"s,
           "C:\\"s,
           "C:/data/a.txt"s,      // forward slashes kept
           "c:\\data\\..\\a"s,    // dots are the system's business
           R"(\\server\share\a)"s,
           "//server/share/a"s,
           R"(\\.\C:\a)"s,
           R"(\\?\C:\a/../b)"s,   // verbatim: never touched
           R"(\??\C:\a)"s,
           R"(\\?\C:\)"s + long_tail,
           R"(\??\C:\)"s + long_tail,
           of_length("C:/", 246),
           of_length("C:\\", 246),
           of_length(R"(\\server\share\)", 246),
           of_length("//server/share/", 246),
       }) {
    SCOPED_TRACE(path);
    EXPECT_EQ(native(path), widen(path));
  }
}

TEST(NativePath, FromTheLimitOnDriveAndUncPathsBecomeExtendedLength) {
  std::string const drive = of_length("C:/x/", 247);
  std::wstring expected = LR"(\\?\C:\x\)" + std::wstring(242, L'a');
  EXPECT_EQ(native(drive), expected);
  EXPECT_EQ(native(of_length("C:\\x\\", 247)), expected);
  EXPECT_EQ(native(of_length("C:\\x\\", 300)), LR"(\\?\C:\x\)" + std::wstring(295, L'a'));

  std::string const unc = of_length(R"(\\server\share\)", 247);
  EXPECT_EQ(native(unc), LR"(\\?\UNC\server\share\)" + std::wstring(232, L'a'));
  EXPECT_EQ(native(of_length("//server/share/", 247)),
            LR"(\\?\UNC\server\share\)" + std::wstring(232, L'a'));
  // The device namespace loses its own prefix for the verbatim one.
  EXPECT_EQ(native(of_length(R"(\\.\C:\)", 247)), LR"(\\?\C:\)" + std::wstring(240, L'a'));
}

TEST(NativePath, RelativeDriveRelativeAndRootedPathsAreAlwaysMadeAbsolute) {
  for (std::string const& path : {"a.txt"s, "sub\\a.txt"s, "./a"s, "..\\a"s, "C:a.txt"s,
                                   "C:sub/a"s, "\\a.txt"s, "/a/b"s}) {
    SCOPED_TRACE(path);
    std::wstring const converted = native(path);
    EXPECT_EQ(converted, absolute(widen(path)));
    EXPECT_TRUE(converted.starts_with(LR"(\\?\)"));
  }
}

TEST(NativePath, AnAbsoluteFormLongerThanTheFirstBufferComesWhole) {
  // More than 512 units once the current folder is in front of it.
  std::string const relative = of_length("deep\\", 700);
  std::wstring const converted = native(relative);
  EXPECT_EQ(converted, absolute(widen(relative)));
  EXPECT_GT(converted.size(), 700u);
}

TEST(NativePath, Wtf8SurrogatesBecomeTheirUnitsAndPairsBecomePairs) {
  EXPECT_EQ(native("C:\\\xED\xA0\x80"), std::wstring(L"C:\\") + wchar_t{0xD800});
  EXPECT_EQ(native("C:\\\xF0\x9F\x98\x80"), std::wstring(L"C:\\\xD83D\xDE00"));
  EXPECT_EQ(native("C:\\\xC3\xA9"), std::wstring(L"C:\\\xE9"));
}

}  // namespace
}  // namespace veltamore
