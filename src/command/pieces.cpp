/*
 * Collects output into pieces and passes them to a file or to standard output through one
 * callable, and reads whole files into memory.
 */
#include "command/pieces.hpp"

#include <algorithm>
#include <span>

#include "veltamore/file_digest.hpp"

namespace veltamore {

std::expected<std::string, IoError> read_whole(FileHandle const& file) {
  std::optional<std::uint64_t> const length = regular_file_length(file);
  // The extra byte gives a 10-byte file 11 bytes of room, so the read that finds the end needs no
  // doubling.
  std::size_t const capacity = length && *length < std::string().max_size()
                                   ? static_cast<std::size_t>(*length) + 1
                                   : chunk_size;
  std::string data(capacity, '\0');
  std::size_t filled = 0;
  for (;;) {
    std::expected<std::size_t, IoError> count = read_some(
        file, std::as_writable_bytes(std::span(data.data() + filled, data.size() - filled)));
    if (!count) {
      return std::unexpected(count.error());
    }
    if (*count == 0) {
      data.resize(filled);
      return data;
    }
    filled += *count;
    if (filled == data.size()) {
      // Grown as soon as it is full, because a read into no space would return 0 and pass for the
      // end.
      data.resize(data.size() * 2);
    }
  }
}

Write write_to(std::optional<OutputFile>& file, Output& output) {
  if (file) {
    // Both callables hold references, so the file or the output must outlive them.
    return [&file](std::string_view bytes) { return file->write(bytes); };
  }
  return [&output](std::string_view bytes) {
    output.write(bytes);
    return output.state();
  };
}

Result<void> write_piece(std::string& piece, Write const& write, bool last) {
  if (piece.size() < piece_size && !last) {
    return {};
  }
  if (Result<void> running = unless_stopped(); !running) {
    return running;
  }
  Result<void> written = write(piece);
  piece.clear();
  return written;
}

}  // namespace veltamore
