// Error kinds, their exception classes and names, the Windows decoding
// table, and the message text of an IoError.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "veltamore/io_error.hpp"

namespace veltamore {
namespace {

struct KindRow {
  ErrorKind kind;
  std::string_view name;
  ExceptionClass exception_class;
};

// Every kind, in the order of the enumeration.
constexpr KindRow kind_table[] = {
    {ErrorKind::EntityNotFound, "EntityNotFound", ExceptionClass::FileNotFoundError},
    {ErrorKind::PermissionDenied, "PermissionDenied", ExceptionClass::PermissionError},
    {ErrorKind::ConnectionRefused, "ConnectionRefused", ExceptionClass::ConnectionRefusedError},
    {ErrorKind::ConnectionReset, "ConnectionReset", ExceptionClass::ConnectionResetError},
    {ErrorKind::HostUnreachable, "HostUnreachable", ExceptionClass::OSError},
    {ErrorKind::NetworkUnreachable, "NetworkUnreachable", ExceptionClass::OSError},
    {ErrorKind::ConnectionAborted, "ConnectionAborted", ExceptionClass::ConnectionAbortedError},
    {ErrorKind::NotConnected, "NotConnected", ExceptionClass::OSError},
    {ErrorKind::AddressInUse, "AddressInUse", ExceptionClass::OSError},
    {ErrorKind::AddressNotAvailable, "AddressNotAvailable", ExceptionClass::OSError},
    {ErrorKind::NetworkDown, "NetworkDown", ExceptionClass::OSError},
    {ErrorKind::BrokenPipe, "BrokenPipe", ExceptionClass::BrokenPipeError},
    {ErrorKind::EntityAlreadyExists, "EntityAlreadyExists", ExceptionClass::FileExistsError},
    {ErrorKind::OperationWouldBlock, "OperationWouldBlock", ExceptionClass::BlockingIOError},
    {ErrorKind::NotADirectory, "NotADirectory", ExceptionClass::NotADirectoryError},
    {ErrorKind::IsADirectory, "IsADirectory", ExceptionClass::IsADirectoryError},
    {ErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty", ExceptionClass::OSError},
    {ErrorKind::ReadOnlyStorage, "ReadOnlyStorage", ExceptionClass::OSError},
    {ErrorKind::IndirectionLoop, "IndirectionLoop", ExceptionClass::OSError},
    {ErrorKind::StaleNetworkFileHandle, "StaleNetworkFileHandle", ExceptionClass::OSError},
    {ErrorKind::InvalidInputParameter, "InvalidInputParameter", ExceptionClass::OSError},
    {ErrorKind::InvalidData, "InvalidData", ExceptionClass::OSError},
    {ErrorKind::TimedOut, "TimedOut", ExceptionClass::TimeoutError},
    {ErrorKind::WriteZero, "WriteZero", ExceptionClass::OSError},
    {ErrorKind::NoStorageSpace, "NoStorageSpace", ExceptionClass::OSError},
    {ErrorKind::SeekOnUnseekable, "SeekOnUnseekable", ExceptionClass::OSError},
    {ErrorKind::QuotaExceeded, "QuotaExceeded", ExceptionClass::OSError},
    {ErrorKind::FileTooLarge, "FileTooLarge", ExceptionClass::OSError},
    {ErrorKind::ResourceBusy, "ResourceBusy", ExceptionClass::OSError},
    {ErrorKind::ExecutableFileBusy, "ExecutableFileBusy", ExceptionClass::OSError},
    {ErrorKind::Deadlock, "Deadlock", ExceptionClass::OSError},
    {ErrorKind::CrossDeviceLink, "CrossDeviceLink", ExceptionClass::OSError},
    {ErrorKind::TooManyLinks, "TooManyLinks", ExceptionClass::OSError},
    {ErrorKind::InvalidFilename, "InvalidFilename", ExceptionClass::OSError},
    {ErrorKind::ArgumentListTooLong, "ArgumentListTooLong", ExceptionClass::OSError},
    {ErrorKind::OperationInterrupted, "OperationInterrupted", ExceptionClass::InterruptedError},
    {ErrorKind::Unsupported, "Unsupported", ExceptionClass::OSError},
    {ErrorKind::UnexpectedEndOfFile, "UnexpectedEndOfFile", ExceptionClass::OSError},
    {ErrorKind::OutOfMemory, "OutOfMemory", ExceptionClass::MemoryError},
    {ErrorKind::InProgress, "InProgress", ExceptionClass::OSError},
    {ErrorKind::OtherError, "OtherError", ExceptionClass::OSError},
    {ErrorKind::UncategorizedError, "UncategorizedError", ExceptionClass::OSError},
};
static_assert(std::size(kind_table) == error_kind_count);

TEST(ErrorKind, EveryKindHasItsNameAndExceptionClass) {
  std::set<ExceptionClass> own_classes;
  for (std::size_t index = 0; index < std::size(kind_table); ++index) {
    KindRow const& row = kind_table[index];
    SCOPED_TRACE(row.name);
    ASSERT_EQ(static_cast<std::size_t>(row.kind), index);
    EXPECT_EQ(error_kind_name(row.kind), row.name);
    EXPECT_EQ(exception_class_of(row.kind), row.exception_class);
    if (row.exception_class != ExceptionClass::OSError) {
      EXPECT_TRUE(own_classes.insert(row.exception_class).second) << "class used twice";
    }
  }
  EXPECT_EQ(own_classes.size(), 13u);
}

struct CodeRow {
  std::int32_t code;
  ErrorKind kind;
};

constexpr CodeRow windows_table[] = {
    {2, ErrorKind::EntityNotFound},          {3, ErrorKind::EntityNotFound},
    {15, ErrorKind::EntityNotFound},         {53, ErrorKind::EntityNotFound},
    {67, ErrorKind::EntityNotFound},         {5, ErrorKind::PermissionDenied},
    {10013, ErrorKind::PermissionDenied},    {10061, ErrorKind::ConnectionRefused},
    {10054, ErrorKind::ConnectionReset},     {1232, ErrorKind::HostUnreachable},
    {10065, ErrorKind::HostUnreachable},     {1231, ErrorKind::NetworkUnreachable},
    {10051, ErrorKind::NetworkUnreachable},  {10053, ErrorKind::ConnectionAborted},
    {10057, ErrorKind::NotConnected},        {10048, ErrorKind::AddressInUse},
    {10049, ErrorKind::AddressNotAvailable}, {10050, ErrorKind::NetworkDown},
    {109, ErrorKind::BrokenPipe},            {232, ErrorKind::BrokenPipe},
    {80, ErrorKind::EntityAlreadyExists},    {183, ErrorKind::EntityAlreadyExists},
    {10035, ErrorKind::OperationWouldBlock}, {267, ErrorKind::NotADirectory},
    {336, ErrorKind::IsADirectory},          {145, ErrorKind::DirectoryNotEmpty},
    {19, ErrorKind::ReadOnlyStorage},        {1921, ErrorKind::IndirectionLoop},
    {87, ErrorKind::InvalidInputParameter},  {10022, ErrorKind::InvalidInputParameter},
    {121, ErrorKind::TimedOut},              {258, ErrorKind::TimedOut},
    {594, ErrorKind::TimedOut},              {995, ErrorKind::TimedOut},
    {1053, ErrorKind::TimedOut},             {1121, ErrorKind::TimedOut},
    {1460, ErrorKind::TimedOut},             {5910, ErrorKind::TimedOut},
    {7012, ErrorKind::TimedOut},             {7040, ErrorKind::TimedOut},
    {8014, ErrorKind::TimedOut},             {8226, ErrorKind::TimedOut},
    {9705, ErrorKind::TimedOut},             {10060, ErrorKind::TimedOut},
    {13805, ErrorKind::TimedOut},            {15402, ErrorKind::TimedOut},
    {15403, ErrorKind::TimedOut},            {39, ErrorKind::NoStorageSpace},
    {112, ErrorKind::NoStorageSpace},        {132, ErrorKind::SeekOnUnseekable},
    {1295, ErrorKind::QuotaExceeded},        {10069, ErrorKind::QuotaExceeded},
    {223, ErrorKind::FileTooLarge},          {170, ErrorKind::ResourceBusy},
    {1131, ErrorKind::Deadlock},             {17, ErrorKind::CrossDeviceLink},
    {1142, ErrorKind::TooManyLinks},         {123, ErrorKind::InvalidFilename},
    {161, ErrorKind::InvalidFilename},       {206, ErrorKind::InvalidFilename},
    {120, ErrorKind::Unsupported},           {8, ErrorKind::OutOfMemory},
    {14, ErrorKind::OutOfMemory},
};

TEST(DecodeWindowsError, ListedCodesDecodeToTheirKind) {
  for (CodeRow const& row : windows_table) {
    EXPECT_EQ(error_kind_name(decode_windows_error(row.code)), error_kind_name(row.kind))
        << "code " << row.code;
  }
}

// Every unlisted code from 0 to well past 65535, and codes that an
// implementation masking or truncating the code would mistake for listed
// ones, such as 2 with bit 16, bit 28 or the top bit set.
TEST(DecodeWindowsError, EveryOtherCodeIsUncategorized) {
  std::map<std::int32_t, ErrorKind> listed;
  for (CodeRow const& row : windows_table) listed.emplace(row.code, row.kind);
  for (std::int32_t code = 0; code <= 70000; ++code) {
    if (listed.contains(code)) continue;
    ASSERT_EQ(decode_windows_error(code), ErrorKind::UncategorizedError) << "code " << code;
  }
  constexpr std::int32_t others[] = {
      -1, -2, -5, -87, INT32_MIN, INT32_MAX, 65536, 65536 + 2, 65536 + 5,
      0x10000002, static_cast<std::int32_t>(0x80070002u), static_cast<std::int32_t>(0xFFFF0002u),
  };
  for (std::int32_t code : others) {
    EXPECT_EQ(decode_windows_error(code), ErrorKind::UncategorizedError) << "code " << code;
  }
}

TEST(TrimMessageEnd, RemovesTrailingWhiteSpaceUpToAnyOtherCharacter) {
  struct Row {
    std::string_view text;
    std::string_view trimmed;
  };
  using namespace std::string_view_literals;
  Row const rows[] = {
      {"", ""},
      {"No such file", "No such file"},
      {"No such file\r\n", "No such file"},
      {"text \t\n\f\r \r\n\n\n", "text"},
      {"   ", ""},
      {"\r\n\t\f ", ""},
      {"text\v", "text\v"},
      {"text\v \r\n", "text\v"},
      {"text.\r\n", "text."},
      {"a b\tc \r\n", "a b\tc"},
      {"\ttext", "\ttext"},
      {"text\0 "sv, "text\0"sv},
      {"text\xA0", "text\xA0"},
      {"text\x85", "text\x85"},
  };
  for (Row const& row : rows) {
    EXPECT_EQ(trim_message_end(row.text), row.trimmed) << '"' << row.text << '"';
  }
}

TEST(IoErrorMessage, OsCodeIsTheSystemTextAndTheCode) {
  struct Row {
    std::int32_t code;
    std::string_view suffix;
  };
  constexpr Row rows[] = {
      {2, " (os error 2)"},
      {13, " (os error 13)"},
      {0, " (os error 0)"},
      {123456, " (os error 123456)"},
      {-1, " (os error -1)"},
      {-22, " (os error -22)"},
      {INT32_MIN, " (os error -2147483648)"},
      {INT32_MAX, " (os error 2147483647)"},
  };
  for (Row const& row : rows) {
    IoError const error = IoError::os_code(row.code);
    EXPECT_EQ(error.message(), os_error_text(row.code) + std::string(row.suffix));
    EXPECT_EQ(error.os_code(), row.code);
    EXPECT_EQ(error.kind(), decode_os_error(row.code));
  }
}

TEST(IoErrorMessage, StaticMessageIsItsTextAlone) {
  IoError const error = IoError::static_message(ErrorKind::InvalidInputParameter,
                                                "strings passed to WinAPI cannot contain NULs");
  EXPECT_EQ(error.message(), "strings passed to WinAPI cannot contain NULs");
  EXPECT_EQ(error.kind(), ErrorKind::InvalidInputParameter);
  EXPECT_EQ(error.os_code(), std::nullopt);

  // The stored kind wins even where a code would say otherwise.
  IoError const not_found = IoError::static_message(ErrorKind::EntityNotFound, "");
  EXPECT_EQ(not_found.message(), "");
  EXPECT_EQ(not_found.kind(), ErrorKind::EntityNotFound);
  EXPECT_EQ(not_found.os_code(), std::nullopt);
}

}  // namespace
}  // namespace veltamore
