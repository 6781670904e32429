#include "command/pieces.hpp"

namespace veltamore {

Write write_to(std::optional<OutputFile>& file, Output& output) {
  if (file) {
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
