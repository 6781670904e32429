#include "veltamore/digest_line.hpp"

namespace veltamore {
namespace {

bool needs_escape(std::string_view name) {
  return name.find_first_of("\\\n\r") != std::string_view::npos;
}

void append_name(std::string& text, std::string_view name, bool escaped) {
  if (!escaped) {
    text.append(name);
    return;
  }
  for (char const c : name) {
    switch (c) {
      case '\\': text.append("\\\\"); break;
      case '\n': text.append("\\n"); break;
      case '\r': text.append("\\r"); break;
      default: text.push_back(c);
    }
  }
}

}  // namespace

void append_digest_line(std::string& text, std::string_view name, HexDigest const& digest,
                        LineForm form) {
  bool const escaped = !form.zero_terminated && needs_escape(name);
  if (escaped) {
    text.push_back('\\');
  }
  if (form.tagged) {
    text.append("SHA256 (");
    append_name(text, name, escaped);
    text.append(") = ");
    text.append(digest.text());
  } else {
    text.append(digest.text());
    text.append("  ");
    append_name(text, name, escaped);
  }
  text.push_back(form.zero_terminated ? '\0' : '\n');
}

}  // namespace veltamore
