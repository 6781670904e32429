// The digest of a file read ahead on a thread of its own, against the
// digest read on the calling thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "scratch_directory.hpp"
#include "veltamore/file_digest.hpp"
#include "veltamore/read_ahead.hpp"
#include "veltamore/stop.hpp"

namespace veltamore {
namespace {

// Three buffers of 4 KiB: every length below goes round the ring, or ends
// at a buffer's edge.
constexpr ReadAheadShape small_ring{.buffers = 3, .buffer_size = 4096};

std::size_t open_descriptor_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

std::string varied_bytes(std::size_t length) {
  std::string data(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    data[i] = static_cast<char>((i * 131 + i / 4096) % 251);
  }
  return data;
}

FileHandle opened(std::string const& path) {
  std::expected<FileHandle, IoError> file = open_for_reading(path);
  EXPECT_TRUE(file.has_value());
  return std::move(*file);
}

class ReadAheadTest : public ScratchDirectory {};

TEST_F(ReadAheadTest, GivesTheDigestOfTheCallingThreadsReadWhateverTheLength) {
  for (std::size_t const length :
       {0uz, 1uz, 4095uz, 4096uz, 4097uz, 3 * 4096uz, 3 * 4096uz + 1, 40 * 4096uz + 7}) {
    SCOPED_TRACE(length);
    std::string const file = write_file("data", varied_bytes(length));
    Sha256 sha256;
    std::expected<Digest, IoError> here = digest_file(opened(file), sha256);
    std::expected<Digest, IoError> ahead = digest_reading_ahead(opened(file), sha256, small_ring);
    ASSERT_TRUE(here.has_value());
    ASSERT_TRUE(ahead.has_value());
    EXPECT_EQ(to_hex(*ahead).text(), to_hex(*here).text());
  }
}

TEST_F(ReadAheadTest, DigestsFromTheFilesPositionAndClosesTheFile) {
  std::string const file = write_file("data", varied_bytes(10 * 4096 + 5));
  std::string const rest = write_file("rest", varied_bytes(10 * 4096 + 5).substr(100));
  std::size_t const descriptors = open_descriptor_count();
  FileHandle moved_on = opened(file);
  ASSERT_EQ(::lseek(moved_on.get(), 100, SEEK_SET), 100);
  Sha256 sha256;
  std::expected<Digest, IoError> ahead = digest_reading_ahead(std::move(moved_on), sha256, small_ring);
  EXPECT_EQ(open_descriptor_count(), descriptors);
  std::expected<Digest, IoError> expected = digest_file(opened(rest), sha256);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_EQ(to_hex(*ahead).text(), to_hex(*expected).text());
}

// A pipe gives short reads; the digest is of all that was written.
TEST_F(ReadAheadTest, TakesShortReadsOfAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::string const data = varied_bytes(50'000);
  std::thread writer([&] {
    for (std::size_t at = 0; at < data.size(); at += 777) {
      std::size_t const piece = std::min<std::size_t>(777, data.size() - at);
      ASSERT_EQ(::write(ends[1], data.data() + at, piece), static_cast<ssize_t>(piece));
    }
    ::close(ends[1]);
  });
  Sha256 sha256;
  std::expected<Digest, IoError> ahead = digest_reading_ahead(FileHandle(ends[0]), sha256, small_ring);
  writer.join();
  std::expected<Digest, IoError> here =
      digest_file(opened(write_file("data", data)), sha256);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_EQ(to_hex(*ahead).text(), to_hex(*here).text());
}

TEST_F(ReadAheadTest, AFailedReadIsTheFailure) {
  Sha256 sha256;
  std::expected<Digest, IoError> ahead =
      digest_reading_ahead(opened(make_directory("folder")), sha256, small_ring);
  ASSERT_FALSE(ahead.has_value());
  EXPECT_EQ(ahead.error().os_code(), EISDIR);
}

// The calling thread's stop check ends an endless digest at its next piece,
// and the reader is joined before the call returns.
TEST_F(ReadAheadTest, StopsWhenTheCallingThreadsCheckAsks) {
  int pieces_left = 50;
  StopCheck const check([](void* left) { return --*static_cast<int*>(left) < 0; }, &pieces_left);
  std::size_t const descriptors = open_descriptor_count();
  Sha256 sha256;
  std::expected<Digest, IoError> ahead = digest_reading_ahead(opened("/dev/zero"), sha256, small_ring);
  ASSERT_FALSE(ahead.has_value());
  EXPECT_TRUE(ahead.error().is_stop());
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

}  // namespace
}  // namespace veltamore
