// Building message texts from pieces: strings, characters and integers.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace veltamore {
namespace detail {

inline void append_piece(std::string& text, std::string_view piece) { text += piece; }
inline void append_piece(std::string& text, char piece) { text += piece; }

template <std::integral Integer>
  requires(!std::same_as<Integer, char> && !std::same_as<Integer, bool>)
void append_piece(std::string& text, Integer piece) {
  char digits[24];
  auto const result = std::to_chars(digits, digits + sizeof digits, piece);
  text.append(digits, result.ptr);
}

}  // namespace detail

template <class... Pieces>
[[nodiscard]] std::string concat(Pieces const&... pieces) {
  std::string text;
  (detail::append_piece(text, pieces), ...);
  return text;
}

}  // namespace veltamore
