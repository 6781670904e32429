// A path in the operating system's own form, made for one system call.
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <string_view>

#include "veltamore/io_error.hpp"

namespace veltamore {

// Linux: the path's bytes and one 0 byte. Short paths need no heap.
class NativePath {
 public:
  [[nodiscard]] char const* c_str() const { return heap_ ? heap_.get() : inline_.data(); }

 private:
  friend std::expected<NativePath, IoError> to_native_path(std::string_view path);
  NativePath() = default;

  std::array<char, 256> inline_;
  std::unique_ptr<char[]> heap_;
};

// Fails, before any system call, when the path holds U+0000.
[[nodiscard]] std::expected<NativePath, IoError> to_native_path(std::string_view path);

}  // namespace veltamore
