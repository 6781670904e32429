// Opening and reading files on Windows: what the open refuses, what it
// allows others, and what reads report at the end of a file or a pipe.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "os/windows/windows.hpp"
#include "veltamore/file.hpp"
#include "veltamore/file_digest.hpp"
#include "veltamore/sha256.hpp"
#include "windows_test.hpp"

namespace veltamore {
namespace {

using testing::TemporaryFolder;
using testing::text;
using testing::write_file;

class FileReading : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  std::string const file = text(folder.path() / "file");
};

std::optional<std::int32_t> open_error(std::string const& path) {
  std::expected<FileHandle, IoError> file = open_for_reading(path);
  if (file) return std::nullopt;
  EXPECT_TRUE(file.error().os_code().has_value());
  return file.error().os_code();
}

std::string from_hex(std::string_view digits) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::expected<std::size_t, IoError> read(FileHandle const& file, std::size_t length) {
  static std::array<std::byte, 65536> buffer;
  return read_some(file, std::span(buffer).first(length));
}

// Another opener, as another program would open the file.
HANDLE open_as_another(std::string const& path, DWORD access, DWORD share) {
  std::wstring const wide(path.begin(), path.end());
  return CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST_F(FileReading, OpenFailuresCarryTheSystemsCode) {
  write_file(file, "x");
  EXPECT_EQ(open_error(text(folder.path() / "missing")), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open_error(text(folder.path() / "missing" / "file")), ERROR_PATH_NOT_FOUND);
  // A folder cannot be opened without backup semantics.
  EXPECT_EQ(open_error(text(folder.path())), ERROR_ACCESS_DENIED);
  // The empty path goes to the system as it is, which refuses it.
  EXPECT_NE(open_error(""), std::nullopt);

  // A program that holds the file without sharing it keeps it from us.
  HANDLE const exclusive = open_as_another(file, GENERIC_READ, 0);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(open_error(file), ERROR_SHARING_VIOLATION);
  CloseHandle(exclusive);
  EXPECT_EQ(open_error(file), std::nullopt);
}

TEST_F(FileReading, OthersMayStillWriteAndDeleteAFileHeldOpen) {
  write_file(file, "content");
  std::expected<FileHandle, IoError> held = open_for_reading(file);
  ASSERT_TRUE(held.has_value());
  constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
    HANDLE const other = open_as_another(file, access, share_all);
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << access;
    CloseHandle(other);
  }
  std::wstring const wide(file.begin(), file.end());
  EXPECT_TRUE(DeleteFileW(wide.c_str()));
  EXPECT_EQ(read(*held, 100), 7u);  // what was open stays readable
}

TEST_F(FileReading, ReadsNoMoreThanAskedAndZeroAtTheEndAgainAndAgain) {
  write_file(file, "0123456789");
  std::expected<FileHandle, IoError> opened = open_for_reading(file);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(read(*opened, 4), 4u);
  EXPECT_EQ(read(*opened, 65536), 6u);
  EXPECT_EQ(read(*opened, 65536), 0u);
  EXPECT_EQ(read(*opened, 65536), 0u);
}

TEST(PipeReading, PipeWhoseWriterHasClosedGivesZero) {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  FileHandle const pipe(reader);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, "abc", 3, &written, nullptr));
  CloseHandle(writer);
  EXPECT_EQ(read(pipe, 65536), 3u);
  // ERROR_BROKEN_PIPE is the end of the data, not a failure.
  EXPECT_EQ(read(pipe, 65536), 0u);
  EXPECT_EQ(read(pipe, 65536), 0u);
}

TEST_F(FileReading, ReadingAFolderOpenedWithBackupSemanticsFails) {
  std::wstring const wide = folder.path().wstring();
  FileHandle const directory(CreateFileW(wide.c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(directory);
  std::expected<std::size_t, IoError> result = read(directory, 100);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().os_code(), ERROR_INVALID_FUNCTION);
}

// The NIST vectors, each message written to a file and digested whole,
// through one reused hash object.
TEST_F(FileReading, DigestsThroughCngMatchTheNistVectors) {
  std::size_t checked = 0;
  Sha256 sha256;
  for (char const* name : {"SHA256ShortMsg.rsp", "SHA256LongMsg.rsp"}) {
    std::ifstream vectors(std::filesystem::path(VELTAMORE_TEST_DATA_DIR) / "nist-sha256" / name);
    ASSERT_TRUE(vectors) << name;
    std::string line;
    std::size_t length = 0;
    std::string message;
    while (std::getline(vectors, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("Len = ")) {
        length = std::stoul(line.substr(6)) / 8;
      } else if (line.starts_with("Msg = ")) {
        message = from_hex(line.substr(6)).substr(0, length);
      } else if (line.starts_with("MD = ")) {
        write_file(file, message);
        std::expected<FileHandle, IoError> opened = open_for_reading(file);
        ASSERT_TRUE(opened.has_value());
        std::expected<Digest, IoError> digest = digest_file(std::move(*opened), sha256);
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(to_hex(*digest).text(), line.substr(5)) << name << " Len " << length * 8;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 129u);
}

TEST(Sha256Test, BeginDropsADigestLeftUnfinished) {
  Sha256 sha256;
  sha256.begin();
  std::string_view const abc = "abc";
  sha256.update(std::as_bytes(std::span(abc)));
  sha256.begin();  // the file it was for failed half-way
  sha256.update(std::as_bytes(std::span(abc)));
  EXPECT_EQ(to_hex(sha256.finish()).text(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  sha256.begin();
  EXPECT_EQ(to_hex(sha256.finish()).text(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace veltamore
