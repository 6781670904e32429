// The SHA-256 digest of a whole file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "veltamore/file.hpp"
#include "veltamore/io_error.hpp"
#include "veltamore/sha256.hpp"

namespace veltamore {

inline constexpr std::size_t chunk_size = 65536;
inline constexpr std::size_t reader_capacity = 8192;

// Opens the file at the path text and digests it from its first byte to
// the first read that returns nothing. The size is never asked for.
[[nodiscard]] std::expected<HexDigest, IoError> calculate_hash(std::string_view path);

// Takes a file's bytes in the order they were read.
class ChunkSink {
 public:
  virtual void take(std::span<std::byte const> bytes) = 0;

 protected:
  ~ChunkSink() = default;
};

// Reads the open file from its first byte to the first read that returns
// nothing and hands each read's bytes to `sink`; each read's count is added
// to `bytes_read` if there is one, for whoever watches the progress. This is
// the loop that digest_file digests from, given to the tests on its own so
// that they can see the bytes themselves.
[[nodiscard]] std::expected<void, IoError> read_to_end(
    FileHandle file, ChunkSink& sink, std::atomic<std::uint64_t>* bytes_read = nullptr);

// The digest of a file that is already open, with a digest state that the
// caller may reuse from file to file, counted as read_to_end counts.
[[nodiscard]] std::expected<Digest, IoError> digest_file(
    FileHandle file, Sha256& sha256, std::atomic<std::uint64_t>* bytes_read = nullptr);

}  // namespace veltamore
