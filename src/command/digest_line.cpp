#include "command/digest_line.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <tuple>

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

constexpr std::string_view blanks = " \t";
constexpr std::string_view tag = "SHA256";
constexpr std::size_t digest_size = std::tuple_size_v<decltype(HexDigest::characters)>;
// The shortest untagged line: the digest, a separator and a name of one byte.
constexpr std::size_t shortest_untagged = digest_size + 2;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Each byte's lowercase hexadecimal digit, or 0 for a byte that is none: a
// table, since the digits and letters of a digest alternate at random.
constexpr std::array<char, 256> lowercase_digits = [] {
  std::array<char, 256> table{};
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = c;
  for (char c = 'a'; c <= 'f'; ++c) {
    table[static_cast<unsigned char>(c)] = c;
    table[static_cast<unsigned char>(c - 'a' + 'A')] = c;
  }
  return table;
}();

// 64 hexadecimal digits of either case, in lowercase.
std::optional<HexDigest> lowercase_digest(std::string_view text) {
  if (text.size() != digest_size) {
    return std::nullopt;
  }
  HexDigest digest;
  bool all_digits = true;
  for (std::size_t i = 0; i < digest_size; ++i) {
    char const digit = lowercase_digits[static_cast<unsigned char>(text[i])];
    digest.characters[i] = digit;
    all_digits &= digit != 0;
  }
  if (!all_digits) {
    return std::nullopt;
  }
  return digest;
}

// The name of an escaped line read back. Only \\, \n and \r are escapes (a
// final backslash escapes nothing), and an escaped name has no 0 byte.
std::optional<std::string> unescaped(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char const c = name[i];
    if (c == '\0') {
      return std::nullopt;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++i == name.size()) {
      return std::nullopt;
    }
    switch (name[i]) {
      case '\\': text += '\\'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      default: return std::nullopt;
    }
  }
  return text;
}

// The name as written in a line, and the digest.
struct Fields {
  std::string_view name;
  HexDigest digest;
};

// After the tag: an optional space, the name in parentheses up to the last
// closing one, blanks, '=', blanks and the digest, which ends the line.
std::optional<Fields> tagged_fields(std::string_view rest) {
  if (rest.starts_with(' ')) {
    rest.remove_prefix(1);
  }
  if (!rest.starts_with('(')) {
    return std::nullopt;
  }
  rest.remove_prefix(1);
  std::size_t const closing = rest.rfind(')');
  if (closing == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view tail = rest.substr(closing + 1);
  tail.remove_prefix(std::min(tail.find_first_not_of(blanks), tail.size()));
  if (!tail.starts_with('=')) {
    return std::nullopt;
  }
  tail.remove_prefix(1);
  tail.remove_prefix(std::min(tail.find_first_not_of(blanks), tail.size()));
  std::optional<HexDigest> const digest = lowercase_digest(tail);
  if (!digest) {
    return std::nullopt;
  }
  return Fields{rest.substr(0, closing), *digest};
}

class ListReader {
 public:
  explicit ListReader(ListReading reading) : reading_(reading) {}

  // One line, without its terminator, into `list`.
  void read(std::size_t number, std::string_view line, DigestList& list) {
    if (line.starts_with('#')) {
      return;
    }
    if (!reading_.zero_terminated && line.ends_with('\r')) {
      line.remove_suffix(1);  // written on Windows
    }
    if (line.empty()) {
      return;
    }
    if (std::optional<ListEntry> entry = parsed(line)) {
      entry->line = number;
      list.entries.push_back(std::move(*entry));
    } else {
      list.malformed_lines.push_back(number);
    }
  }

 private:
  std::optional<ListEntry> parsed(std::string_view line) {
    line.remove_prefix(std::min(line.find_first_not_of(blanks), line.size()));
    bool const escaped = line.starts_with('\\');
    if (escaped) {
      line.remove_prefix(1);
    }
    std::optional<Fields> const fields =
        line.starts_with(tag) ? tagged_fields(line.substr(tag.size())) : untagged_fields(line);
    if (!fields) {
      return std::nullopt;
    }
    std::string name;
    if (escaped) {
      std::optional<std::string> read_back = unescaped(fields->name);
      if (!read_back) {
        return std::nullopt;
      }
      name = std::move(*read_back);
    } else {
      name = fields->name.substr(0, fields->name.find('\0'));  // where the name ends for the system
    }
    if (reading_.from_standard_input && name == "-") {
      return std::nullopt;
    }
    return ListEntry{0, std::move(name), fields->digest};
  }

  std::optional<Fields> untagged_fields(std::string_view line) {
    if (line.size() < shortest_untagged || !is_blank(line[digest_size])) {
      return std::nullopt;
    }
    std::optional<HexDigest> const digest = lowercase_digest(line.substr(0, digest_size));
    if (!digest) {
      return std::nullopt;
    }
    // After the separator: a mode mark (' ' text, '*' binary) and the
    // name, or the name alone.
    std::string_view const rest = line.substr(digest_size + 1);
    if (rest.size() == 1 || (rest[0] != ' ' && rest[0] != '*')) {
      if (form_ == Form::WithMark) {
        return std::nullopt;
      }
      form_ = Form::SingleSpace;
    } else if (form_ == Form::Unsettled) {
      form_ = Form::WithMark;
    }
    return Fields{form_ == Form::SingleSpace ? rest : rest.substr(1), *digest};
  }

  // The form of the untagged lines, settled by the first one.
  enum class Form { Unsettled, WithMark, SingleSpace };

  ListReading reading_;
  Form form_ = Form::Unsettled;
};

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

void append_shown_name(std::string& text, std::string_view name) {
  if (name.find('\n') == std::string_view::npos) {
    text += name;
    return;
  }
  append_in_place(text, 1 + escaped_size(name), [&](char* out) {
    *out++ = '\\';
    put_name(out, name, true);
  });
}

std::optional<NamedDigest> read_manifest_line(std::string_view line, LineForm form) {
  std::string_view body = line.substr(0, line.empty() ? 0 : line.size() - 1);
  bool const escaped = !form.zero_terminated && body.starts_with('\\');
  if (escaped) {
    body.remove_prefix(1);
  }
  std::string_view name;
  std::string_view digest_text;
  if (form.tagged) {
    std::size_t const fixed = tag_opening.size() + tag_closing.size() + digest_size;
    if (body.size() < fixed || !body.starts_with(tag_opening)) {
      return std::nullopt;
    }
    name = body.substr(tag_opening.size(), body.size() - fixed);
    digest_text = body.substr(body.size() - digest_size);
  } else {
    if (body.size() < digest_size + 2) {
      return std::nullopt;
    }
    digest_text = body.substr(0, digest_size);
    name = body.substr(digest_size + 2);
  }
  std::optional<HexDigest> const digest = lowercase_digest(digest_text);
  std::optional<std::string> read_back =
      escaped ? unescaped(name) : std::optional<std::string>(name);
  if (!digest || !read_back) {
    return std::nullopt;
  }
  // Whatever the pieces, only the line that would be written for them is
  // one: the separators, the case of the digest, the escapes and the end.
  std::string written;
  append_digest_line(written, *read_back, *digest, form);
  if (written != line) {
    return std::nullopt;
  }
  return NamedDigest{*std::move(read_back), *digest};
}

DigestList read_digest_list(std::string_view data, ListReading reading) {
  char const terminator = reading.zero_terminated ? '\0' : '\n';
  DigestList list;
  // Room for as many digest lines as can be there; what is not used is
  // never touched.
  list.entries.reserve(data.size() / (shortest_untagged + 1) + 1);
  ListReader reader(reading);
  std::size_t number = 0;
  for (std::size_t start = 0; start < data.size();) {
    std::size_t end = data.find(terminator, start);
    if (end == std::string_view::npos) {
      end = data.size();
    }
    reader.read(++number, data.substr(start, end - start), list);
    start = end + 1;
  }
  return list;
}

}  // namespace veltamore
