#pragma once

#include <string>
#include <string_view>

namespace veltamore {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 in which every maximal ill-formed subsequence of `bytes` has
// become one U+FFFD, the way Unicode recommends replacing them.
[[nodiscard]] std::string decode_utf8_leniently(std::string_view bytes);

// Appends the UTF-8 of one code point; a value that is no Unicode scalar
// value (a surrogate, or beyond U+10FFFF) is written as U+FFFD.
void append_utf8(std::string& text, char32_t code_point);

}  // namespace veltamore
