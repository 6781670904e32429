// The digest of one large file with its reading and its hashing overlapped:
// a worker thread reads the next pieces of the file into a ring of buffers
// while the calling thread hashes the ones before. The file is read, not
// mapped, so a file cut short meanwhile ends the digest early instead of
// killing the process.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "veltamore/file.hpp"
#include "veltamore/io_error.hpp"
#include "veltamore/jobs.hpp"
#include "veltamore/sha256.hpp"

namespace veltamore {

// The ring. Four buffers of 1 MiB were the fastest of the shapes measured
// on a 2 GiB file (2 to 16 buffers of 64 KiB to 1 MiB).
struct ReadAheadShape {
  std::size_t buffers = 4;
  std::size_t buffer_size = std::size_t{1} << 20;
};

// The job of the reading thread. Its worker reads the file from where its
// position is to the first read that returns nothing, or to a failure.
class ReadAhead final : public Job {
 public:
  ReadAhead(FileHandle file, ReadAheadShape shape);

  // For the calling thread: the next piece read, empty at the end of the
  // data; valid until the next call. It waits in slices, between which it
  // asks the calling thread's stop check.
  [[nodiscard]] std::expected<std::span<std::byte const>, IoError> next();
  // For the calling thread, before it drops the job: the reader waits for
  // no free buffer any more, and ends.
  void close();
  [[nodiscard]] FileHandle const& file() const { return file_; }

 private:
  void work(std::size_t worker) override;

  // One buffer's turn: what its read gave.
  struct Piece {
    std::size_t count = 0;
    std::optional<IoError> error;
  };

  FileHandle const file_;
  std::size_t const buffer_size_;
  std::unique_ptr<std::byte[]> memory_;
  std::vector<Piece> pieces_;

  std::mutex mutex_;
  std::condition_variable filled_;  // the reader has read a piece, or ended
  std::condition_variable freed_;   // the calling thread is done with one, or closed
  std::uint64_t read_ = 0;          // pieces read so far
  std::uint64_t taken_ = 0;         // pieces hashed and given back
  bool holding_ = false;            // the calling thread holds piece taken_
  bool reader_ended_ = false;
  bool closed_ = false;
};

// The digest of an open file from its position to its end, reading ahead on
// a thread of its own. A thread that cannot be started leaves the reading
// to the calling thread.
[[nodiscard]] std::expected<Digest, IoError> digest_reading_ahead(
    FileHandle file, Sha256& sha256, ReadAheadShape shape = {});

}  // namespace veltamore
