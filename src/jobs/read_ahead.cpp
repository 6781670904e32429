/*
 * Digests a file while a second thread reads it. The reader fills a ring of buffers in file order,
 * and the calling thread takes the pieces in that order. Two counters that only grow tie the sides
 * together under one mutex: pieces read and pieces taken, whose difference is the number of
 * occupied buffers. A read error or an empty piece is the last one the reader hands over. When no
 * reader can be started, the calling thread reads the file itself with one buffer.
 */
#include "veltamore/read_ahead.hpp"

#include "veltamore/fault.hpp"
#include "veltamore/file_digest.hpp"
#include "veltamore/stop.hpp"

namespace veltamore {
namespace {

// How often a calling thread that waits for the reader asks its stop check.
constexpr std::chrono::milliseconds stop_check_interval{100};

// The calling thread's own reading, when no reader could be started.
std::expected<Digest, IoError> digest_here(FileHandle const& file, Sha256& sha256) {
  alignas(64) std::byte chunk[chunk_size];
  sha256.begin();
  for (;;) {
    if (stop_requested()) {
      return std::unexpected(IoError::stopped());
    }
    std::expected<std::size_t, IoError> count = read_some(file, chunk);
    if (!count) {
      return std::unexpected(count.error());
    }
    if (*count == 0) {
      return sha256.finish();
    }
    sha256.update({chunk, *count});
  }
}

// Closes the reader's side before the job's threads are dropped, so that a
// reader waiting for a free buffer ends at once.
class Closing {
 public:
  explicit Closing(ReadAhead& job) : job_(job) {}
  Closing(Closing const&) = delete;
  Closing& operator=(Closing const&) = delete;
  ~Closing() { job_.close(); }

 private:
  ReadAhead& job_;
};

}  // namespace

// The reader reads the file the calling thread opened: it shares its
// descriptors.
ReadAhead::ReadAhead(FileHandle file, ReadAheadShape shape)
    : Job(1, Descriptors::Shared),
      file_(std::move(file)),
      buffer_size_(shape.buffer_size),
      memory_(std::make_unique_for_overwrite<std::byte[]>(shape.buffers * shape.buffer_size)),
      pieces_(shape.buffers) {}

void ReadAhead::work(std::size_t worker) {
  Tally& mine = tally(worker);
  std::unique_lock lock(mutex_);
  for (;;) {
    // A buffer is free while fewer pieces are outstanding than the ring has slots. With 4 slots, 6
    // read and 3 taken, 3 are outstanding, so piece 6 goes into slot 6 % 4 = 2.
    freed_.wait(lock, [this] { return closed_ || read_ - taken_ < pieces_.size(); });
    if (closed_ || stop_requested()) {
      break;
    }
    auto const slot = static_cast<std::size_t>(read_ % pieces_.size());
    // The lock is not held during the read, so the calling thread can take filled pieces
    // meanwhile. Nobody else touches this slot until read_ counts it.
    lock.unlock();
    Piece piece;
    std::expected<std::size_t, IoError> count =
        read_some(file_, {memory_.get() + slot * buffer_size_, buffer_size_});
    if (count) {
      piece.count = *count;
      mine.bytes.fetch_add(*count, std::memory_order_relaxed);
    } else {
      piece.error = count.error();
    }
    lock.lock();
    pieces_[slot] = std::move(piece);
    ++read_;
    filled_.notify_one();
    if (pieces_[slot].error || pieces_[slot].count == 0) {
      break;
    }
  }
  reader_ended_ = true;
  filled_.notify_one();
}

std::expected<std::span<std::byte const>, IoError> ReadAhead::next() {
  std::unique_lock lock(mutex_);
  // The previous piece is given back only now, so the bytes of a returned span stay untouched
  // until the following call.
  if (holding_) {
    holding_ = false;
    ++taken_;
    freed_.notify_one();
  }
  while (!filled_.wait_for(lock, stop_check_interval,
                           [this] { return read_ > taken_ || reader_ended_; })) {
    if (stop_requested()) {
      return std::unexpected(IoError::stopped());
    }
  }
  if (read_ == taken_) {
    // The reader ended without a last piece: only a fault does that.
    lock.unlock();
    std::optional<std::string> const fault = Job::fault();
    resume_fault(fault ? *fault : "the reader of a file ended without a word");
  }
  auto const slot = static_cast<std::size_t>(taken_ % pieces_.size());
  Piece const& piece = pieces_[slot];
  // An error is not marked as held, so taken_ stays put and another call returns the same error.
  // The empty last piece is marked as held, so a caller must not call again after it.
  if (piece.error) {
    return std::unexpected(*piece.error);
  }
  holding_ = true;
  return std::span<std::byte const>(memory_.get() + slot * buffer_size_, piece.count);
}

void ReadAhead::close() {
  // Setting the flag under the mutex keeps the reader from missing the wake-up between testing its
  // condition and going to sleep.
  std::lock_guard lock(mutex_);
  closed_ = true;
  freed_.notify_one();
}

std::expected<Digest, IoError> digest_reading_ahead(FileHandle file, Sha256& sha256,
                                                    ReadAheadShape shape) {
  auto const job = std::make_shared<ReadAhead>(std::move(file), shape);
  std::expected<Running, IoError> running = Running::start(job);
  if (!running) {
    // The handle was moved into the job, so it is taken from there.
    return digest_here(job->file(), sha256);
  }
  Closing const closing(*job);
  sha256.begin();
  for (;;) {
    // Asked for each piece, because next() asks only when its wait runs past an interval.
    if (stop_requested()) {
      return std::unexpected(IoError::stopped());
    }
    std::expected<std::span<std::byte const>, IoError> piece = job->next();
    if (!piece) {
      return std::unexpected(piece.error());
    }
    if (piece->empty()) {
      return sha256.finish();
    }
    sha256.update(*piece);
  }
}

}  // namespace veltamore
