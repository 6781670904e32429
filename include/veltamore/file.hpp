// Files opened for reading, and reading them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "veltamore/io_error.hpp"
#include "veltamore/unique_resource.hpp"

namespace veltamore {

// An open file: a descriptor on Linux, a HANDLE on Windows.
struct OpenFileTraits {
#if defined(_WIN32)
  using Value = void*;
  // INVALID_HANDLE_VALUE, which is what CreateFileW gives on failure.
  static Value empty() { return reinterpret_cast<Value>(static_cast<std::intptr_t>(-1)); }
#else
  using Value = int;
  static constexpr Value empty() { return -1; }
#endif
  // Closes it; nothing useful can be done about a failed close of a file
  // opened for reading.
  static void release(Value value) noexcept;
};

using FileHandle = UniqueResource<OpenFileTraits>;

// Opens an existing file with read access only, denying nothing to others,
// whatever the length of the path.
[[nodiscard]] std::expected<FileHandle, IoError> open_for_reading(std::string_view path);

// One read at the file's position: the count (0 at the end of the data, or
// when the other end of a pipe has closed), never more than asked for.
// An open or a read that a signal interrupts is made again, unless the
// thread's stop check asks to stop (see stop.hpp): then that is its failure.
[[nodiscard]] std::expected<std::size_t, IoError> read_some(FileHandle const& file,
                                                            std::span<std::byte> destination);

// The length of an open regular file as the system has it now, as a hint
// for sizing a buffer (the file may still change); none for anything else
// (a pipe, a device) or when it cannot be had.
[[nodiscard]] std::optional<std::uint64_t> regular_file_length(FileHandle const& file);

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
