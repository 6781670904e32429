/*
 * Writes a name as a JSON string, one decoded step at a time, so that well-formed sequences pass
 * through whole and ill-formed bytes are spelled out in hex.
 */
#include "command/json_text.hpp"

#include "veltamore/utf8.hpp"

namespace veltamore {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

void append_escaped(std::string& text, char const c) {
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

}  // namespace

void append_json_string(std::string& text, std::string_view name) {
  bool const marked = !is_valid_utf8(name);
  text += '"';
  if (marked) {
    text += "\\u0000";
  }
  while (!name.empty()) {
    DecodedStep const step = decode_step(name, Encoding::Utf8);
    for (char const c : name.substr(0, step.length)) {
      if (!step.well_formed) {
        // Two backslashes in the JSON text parse to one, so the byte 0xFF is written \\xff and
        // read back as \xff.
        text += "\\\\x";  // the key's \xHH
        text += hex_digits[static_cast<unsigned char>(c) >> 4];
        text += hex_digits[static_cast<unsigned char>(c) & 0xF];
      } else if (marked && c == '\\') {
        text += "\\\\\\\\";  // the key's \\, so that \x is never ambiguous
      } else {
        append_escaped(text, c);
      }
    }
    name.remove_prefix(step.length);
  }
  text += '"';
}

}  // namespace veltamore
