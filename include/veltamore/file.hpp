// Files opened for reading, and reading them.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "veltamore/io_error.hpp"

namespace veltamore {

// The one owner of an open file. Linux: a file descriptor.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
  FileHandle(FileHandle&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    FileHandle dropped(std::exchange(descriptor_, std::exchange(other.descriptor_, -1)));
    return *this;
  }
  FileHandle(FileHandle const&) = delete;
  FileHandle& operator=(FileHandle const&) = delete;
  ~FileHandle();

  [[nodiscard]] int descriptor() const { return descriptor_; }
  // Gives up ownership without closing.
  [[nodiscard]] int release() { return std::exchange(descriptor_, -1); }
  explicit operator bool() const { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
};

// Opens an existing file with read access only, denying nothing to others.
[[nodiscard]] std::expected<FileHandle, IoError> open_for_reading(std::string_view path);

// One read at the file's position: the count (0 at the end of the data, or
// when the other end of a pipe has closed), never more than asked for.
// An interrupted read is a failure like any other; it is not retried.
[[nodiscard]] std::expected<std::size_t, IoError> read_some(FileHandle const& file,
                                                            std::span<std::byte> destination);

// A reader with a buffer of its own for small requests. A request of at
// least its capacity, made while nothing is buffered, goes straight to the
// file, so a reader used only that way never obtains its buffer.
class BufferedReader {
 public:
  BufferedReader(FileHandle file, std::size_t capacity)
      : file_(std::move(file)), capacity_(capacity) {}

  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::byte> destination);
  [[nodiscard]] FileHandle const& file() const { return file_; }

 private:
  FileHandle file_;  // declared first, so closed after the buffer is freed
  std::size_t capacity_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace veltamore
