#include "command/json_text.hpp"

namespace veltamore {

void append_json_string(std::string& text, std::string_view name) {
  constexpr std::string_view hex_digits = "0123456789abcdef";
  text += '"';
  for (char const c : name) {
    switch (c) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      case '\b': text += "\\b"; break;
      case '\f': text += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          text += "\\u00";
          text += hex_digits[static_cast<unsigned char>(c) >> 4];
          text += hex_digits[static_cast<unsigned char>(c) & 0xF];
        } else {
          text += c;
        }
    }
  }
  text += '"';
}

}  // namespace veltamore
