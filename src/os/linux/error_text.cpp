#include <cstring>
#include <cwchar>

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

// The C library writes its texts in the encoding of the calling thread's
// locale, which need not be UTF-8 (ISO-8859-1, EUC-JP, ...). Each character
// is decoded in that same locale, as os.strerror decodes the same text; a
// byte that does not decode becomes one U+FFFD.
std::string locale_text_to_utf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  std::mbstate_t state{};
  while (!text.empty()) {
    wchar_t character = 0;
    std::size_t const length = std::mbrtowc(&character, text.data(), text.size(), &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      append_utf8(utf8, U'\uFFFD');
      text.remove_prefix(1);
      state = {};
      continue;
    }
    // wchar_t holds a code point on this system (__STDC_ISO_10646__).
    auto const code_point = static_cast<char32_t>(character);
    bool const scalar = code_point < 0xD800 || (code_point > 0xDFFF && code_point <= 0x10FFFF);
    append_utf8(utf8, scalar ? code_point : U'\uFFFD');
    text.remove_prefix(length == 0 ? 1 : length);
  }
  return utf8;
}

}  // namespace

std::string os_error_text(std::int32_t code) {
  char buffer[256] = {};
  char const* text = description(::strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr) {
    return concat("Unknown error ", code);
  }
  return locale_text_to_utf8(trim_message_end(text));
}

}  // namespace veltamore
