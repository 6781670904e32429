#include "veltamore/file_digest.hpp"

#include "veltamore/stop.hpp"

namespace veltamore {

std::expected<Digest, IoError> digest_file(FileHandle file, Sha256& sha256) {
  BufferedReader reader(std::move(file), reader_capacity);
  // Every request is a whole chunk and at least the reader's capacity, so
  // each one is a single read straight into this buffer.
  alignas(64) std::byte chunk[chunk_size];
  sha256.begin();
  for (;;) {
    if (stop_requested()) {
      return std::unexpected(IoError::stopped());
    }
    std::expected<std::size_t, IoError> count = reader.read(chunk);
    if (!count) {
      return std::unexpected(count.error());
    }
    if (*count == 0) {
      return sha256.finish();
    }
    sha256.update({chunk, *count});
  }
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
