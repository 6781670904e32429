// The system's texts for error codes: FormatMessageW, the native-status
// road through ntdll, the fall-back texts and the trimming.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "os/windows/message_text.hpp"
#include "os/windows/windows.hpp"
#include "veltamore/io_error.hpp"
#include "windows_test.hpp"

namespace veltamore {
namespace {

using testing::running_under_wine;

TEST(OsErrorText, SystemTextsWithoutTheirLineBreak) {
  // Wine words its texts its own way.
  struct Row {
    std::int32_t code;
    std::string_view windows;
    std::string_view wine;
  };
  constexpr Row rows[] = {
      {2, "The system cannot find the file specified.", "File not found."},
      {3, "The system cannot find the path specified.", "Path not found."},
      {5, "Access is denied.", "Access denied."},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.code);
    std::string_view const expected = running_under_wine() ? row.wine : row.windows;
    EXPECT_EQ(os_error_text(row.code), expected);
    EXPECT_EQ(IoError::os_code(row.code).message(),
              std::string(expected) + " (os error " + std::to_string(row.code) + ")");
  }
}

TEST(OsErrorText, NativeStatusesAreLookedUpInNtdll) {
  // Bit 28 marks an NT status (here STATUS_OBJECT_NAME_NOT_FOUND); the text
  // is ntdll's, for the status without that bit. Wine's ntdll has no
  // message table, so there the look-up fails with ERROR_MR_MID_NOT_FOUND.
  auto const code = static_cast<std::int32_t>(0xD0000034u);
  std::string const text = os_error_text(code);
  if (running_under_wine()) {
    EXPECT_EQ(text, "OS Error -1073741772 (FormatMessageW() returned error 317)");
  } else {
    EXPECT_EQ(text, "Object Name not found.");
  }
  EXPECT_EQ(IoError::os_code(code).message(), text + " (os error -805306316)");
}

TEST(OsErrorText, CodesWithoutATextNameTheNumberAndTheLookUpsError) {
  // The message number is named with bit 28 cleared, the code as stored.
  EXPECT_EQ(IoError::os_code(0x1000FFFF).message(),
            "OS Error 65535 (FormatMessageW() returned error 317) (os error 268500991)");
  EXPECT_EQ(IoError::os_code(0xFFFF).message(),
            "OS Error 65535 (FormatMessageW() returned error 317) (os error 65535)");
  EXPECT_EQ(IoError::os_code(-1).message(),
            "OS Error -268435457 (FormatMessageW() returned error 317) (os error -1)");
}

TEST(OsErrorText, MessagesAreDecodedStrictlyAndTrimmed) {
  struct Row {
    std::wstring_view units;
    std::string_view text;
  };
  Row const rows[] = {
      {L"Done.\r\n", "Done."},
      {L"Done. \t\f\r\n  ", "Done."},
      {L"Done.\v", "Done.\v"},          // a vertical tab stops the trimming
      {L"Done.\v \r\n", "Done.\v"},
      {L"  Done.", "  Done."},          // only the end is trimmed
      {L"\r\n", ""},
      {L"caf\xE9 \xD83D\xDE00\r\n", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {std::wstring_view(L"a\xD800" L"b"), "OS Error 7 (FormatMessageW() returned invalid UTF-16)"},
      {std::wstring_view(L"ab\xDC00"), "OS Error 7 (FormatMessageW() returned invalid UTF-16)"},
  };
  for (Row const& row : rows) {
    EXPECT_EQ(message_text(7, row.units), row.text);
  }
}

TEST(IoErrorTest, LastOsErrorIsGetLastError) {
  SetLastError(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(IoError::last_os_error().os_code(), 32);
  EXPECT_EQ(IoError::os_code(ERROR_ACCESS_DENIED).kind(), ErrorKind::PermissionDenied);
}

}  // namespace
}  // namespace veltamore
