/*
 * Serves reads from a buffer refilled only once it is used up, so a call may return fewer bytes
 * than asked for although more follow.
 */
#include <algorithm>
#include <cstring>

#include "veltamore/file.hpp"

namespace veltamore {

std::expected<std::size_t, IoError> BufferedReader::read(std::span<std::byte> destination) {
  if (position_ == filled_) {
    // A request this large is read straight into the destination, which saves a copy.
    if (destination.size() >= capacity_) {
      position_ = filled_ = 0;
      return read_some(file_, destination);
    }
    if (!buffer_) {
      buffer_ = std::make_unique_for_overwrite<std::byte[]>(capacity_);
    }
    // Emptied first, so that a failed refill leaves no old bytes to hand out.
    position_ = filled_ = 0;
    std::expected<std::size_t, IoError> refilled = read_some(file_, {buffer_.get(), capacity_});
    if (!refilled) {
      return refilled;
    }
    filled_ = *refilled;
  }
  std::size_t const count = std::min(filled_ - position_, destination.size());
  std::memcpy(destination.data(), buffer_.get() + position_, count);
  position_ += count;
  return count;
}

}  // namespace veltamore
