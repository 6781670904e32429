// A path in the operating system's own form, made for one system call.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>

#include "veltamore/io_error.hpp"

namespace veltamore {

// Linux: bytes. Windows: UTF-16 units.
#if defined(_WIN32)
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

// The path's units and one 0 unit. Short paths need no heap.
class NativePath {
 public:
  // Room for `length` units and the 0 after them, uninitialised.
  explicit NativePath(std::size_t length) {
    if (length >= inline_.size()) {
      heap_ = std::make_unique_for_overwrite<NativeChar[]>(length + 1);
    }
  }

  [[nodiscard]] NativeChar* data() { return heap_ ? heap_.get() : inline_.data(); }
  [[nodiscard]] NativeChar const* c_str() const { return heap_ ? heap_.get() : inline_.data(); }

 private:
  std::array<NativeChar, 256> inline_;
  std::unique_ptr<NativeChar[]> heap_;
};

// Fails, before any system call, when the path holds U+0000.
[[nodiscard]] std::expected<NativePath, IoError> to_native_path(std::string_view path);

}  // namespace veltamore
