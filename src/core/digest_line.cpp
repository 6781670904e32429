#include "veltamore/digest_line.hpp"

#include <algorithm>
#include <cstring>

namespace veltamore {
namespace {

constexpr std::string_view tag_opening = "SHA256 (";
constexpr std::string_view tag_closing = ") = ";

bool needs_escape(std::string_view name) {
  return name.find('\\') != std::string_view::npos || name.find('\n') != std::string_view::npos ||
         name.find('\r') != std::string_view::npos;
}

std::size_t escaped_size(std::string_view name) {
  return name.size() + static_cast<std::size_t>(std::count_if(name.begin(), name.end(), [](char c) {
           return c == '\\' || c == '\n' || c == '\r';
         }));
}

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Appends `size` bytes, which write(where) puts in place. The size is
// never taken from resize_and_overwrite: libstdc++ 12 hands the operation
// the room it made, which can be more than was asked for.
template <class Write>
void append_in_place(std::string& text, std::size_t size, Write const& write) {
  std::size_t const before = text.size();
  text.resize_and_overwrite(before + size, [&](char* data, std::size_t) {
    write(data + before);
    return before + size;
  });
}

char* put_name(char* out, std::string_view name, bool escaped) {
  if (!escaped) {
    return put(out, name);
  }
  for (char const c : name) {
    switch (c) {
      case '\\': out = put(out, "\\\\"); break;
      case '\n': out = put(out, "\\n"); break;
      case '\r': out = put(out, "\\r"); break;
      default: *out++ = c;
    }
  }
  return out;
}

}  // namespace

// A manifest writes a line for every file, so each line is sized first and
// then written in place.
void append_digest_line(std::string& text, std::string_view name, HexDigest const& digest,
                        LineForm form) {
  bool const escaped = !form.zero_terminated && needs_escape(name);
  std::size_t const name_size = escaped ? escaped_size(name) : name.size();
  std::size_t const fixed = form.tagged ? tag_opening.size() + tag_closing.size() : 2;
  std::size_t const size = (escaped ? 1 : 0) + fixed + digest.characters.size() + name_size + 1;
  append_in_place(text, size, [&](char* out) {
    if (escaped) {
      *out++ = '\\';
    }
    if (form.tagged) {
      out = put(out, tag_opening);
      out = put_name(out, name, escaped);
      out = put(out, tag_closing);
      out = put(out, digest.text());
    } else {
      out = put(out, digest.text());
      out = put(out, "  ");
      out = put_name(out, name, escaped);
    }
    *out = form.zero_terminated ? '\0' : '\n';
  });
}

}  // namespace veltamore
