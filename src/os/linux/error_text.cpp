#include <cstring>

#include "veltamore/io_error.hpp"
#include "veltamore/utf8.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

// strerror_r comes in two shapes: GNU's returns the text (which may or may not
// be the buffer), XSI's fills the buffer and returns an error number.
[[maybe_unused]] char const* description(char const* gnu_result, char const*) {
  return gnu_result;
}
[[maybe_unused]] char const* description(int xsi_result, char const* buffer) {
  return xsi_result == 0 ? buffer : nullptr;
}

}  // namespace

std::string os_error_text(std::int32_t code) {
  char buffer[256] = {};
  char const* text = description(::strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr) {
    return concat("Unknown error ", code);
  }
  // The C library speaks the locale's encoding, which need not be UTF-8.
  std::string_view const trimmed = trim_message_end(text);
  return is_valid_utf8(trimmed) ? std::string(trimmed) : decode_utf8_leniently(trimmed);
}

}  // namespace veltamore
