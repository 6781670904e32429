// Memory straight from the system, in whole pages, for large buffers that
// should go back to the system the moment they are released (memory freed
// to the C library's heap mostly stays with the process).
#pragma once

#include <cstddef>
#include <utility>

namespace veltamore {

class PageBuffer {
 public:
  PageBuffer() = default;
  // Zero-filled; the process ends if the system has no memory to give.
  explicit PageBuffer(std::size_t bytes);
  PageBuffer(PageBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    PageBuffer dropped(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  PageBuffer(PageBuffer const&) = delete;
  PageBuffer& operator=(PageBuffer const&) = delete;
  ~PageBuffer();

  [[nodiscard]] std::byte* data() const { return data_; }
  // At least what was asked for: a whole number of pages.
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace veltamore
