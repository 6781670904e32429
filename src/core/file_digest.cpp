#include "veltamore/file_digest.hpp"

#include "veltamore/stop.hpp"

namespace veltamore {

std::expected<void, IoError> read_to_end(FileHandle file, ChunkSink& sink,
                                         std::atomic<std::uint64_t>* bytes_read) {
  BufferedReader reader(std::move(file), reader_capacity);
  // Every request is a whole chunk and at least the reader's capacity, so
  // each one is a single read straight into this buffer.
  alignas(64) std::byte chunk[chunk_size];
  for (;;) {
    if (stop_requested()) {
      return std::unexpected(IoError::stopped());
    }
    std::expected<std::size_t, IoError> count = reader.read(chunk);
    if (!count) {
      return std::unexpected(count.error());
    }
    if (*count == 0) {
      return {};
    }
    sink.take({chunk, *count});
    if (bytes_read != nullptr) {
      bytes_read->fetch_add(*count, std::memory_order_relaxed);
    }
  }
}

namespace {

class DigestSink final : public ChunkSink {
 public:
  explicit DigestSink(Sha256& sha256) : sha256_(sha256) {}
  void take(std::span<std::byte const> bytes) override { sha256_.update(bytes); }

 private:
  Sha256& sha256_;
};

}  // namespace

std::expected<Digest, IoError> digest_file(FileHandle file, Sha256& sha256,
                                           std::atomic<std::uint64_t>* bytes_read) {
  sha256.begin();
  DigestSink sink(sha256);
  std::expected<void, IoError> read = read_to_end(std::move(file), sink, bytes_read);
  if (!read) {
    return std::unexpected(read.error());
  }
  return sha256.finish();
}

std::expected<HexDigest, IoError> calculate_hash(std::string_view path) {
  std::expected<FileHandle, IoError> file = open_for_reading(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  Sha256 sha256;
  std::expected<Digest, IoError> digest = digest_file(std::move(*file), sha256);
  if (!digest) {
    return std::unexpected(digest.error());
  }
  return to_hex(*digest);
}

}  // namespace veltamore
