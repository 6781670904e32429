// The SHA-256 digest of a whole file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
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

// The same for a file that is already open, with a digest state that the
// caller may reuse from file to file; each read's count is added to
// `bytes_read` if there is one, for whoever watches the progress.
[[nodiscard]] std::expected<Digest, IoError> digest_file(
    FileHandle file, Sha256& sha256, std::atomic<std::uint64_t>* bytes_read = nullptr);

}  // namespace veltamore
