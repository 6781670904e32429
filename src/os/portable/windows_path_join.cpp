// How the Windows build joins a name onto a directory's path. Pure text
// rules, built on every platform so that they stay tested.
#include <vector>

#include "veltamore/directory.hpp"

namespace veltamore {
namespace {

constexpr std::string_view verbatim_prefix = R"(\\?\)";

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive(std::string_view text) {
  return text.size() == 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The next component up to a backslash (the only separator in verbatim paths).
std::string_view take_component(std::string_view& rest) {
  std::size_t const end = std::min(rest.find('\\'), rest.size());
  std::string_view const component = rest.substr(0, end);
  rest.remove_prefix(end);
  return component;
}

// A verbatim path rebuilt from its parts: the prefix (\\?\C:, \\?\UNC\server\share
// or \\?\ and the first component), one backslash, then the components and
// the name with single backslashes between them.
std::string join_verbatim(std::string_view directory, std::string_view name) {
  std::string_view rest = directory.substr(verbatim_prefix.size());
  std::string joined(verbatim_prefix);
  if (rest.starts_with(R"(UNC\)")) {
    rest.remove_prefix(4);
    joined += R"(UNC\)";
    joined += take_component(rest);  // the server
    if (!rest.empty()) {
      rest.remove_prefix(1);
      joined += '\\';
      joined += take_component(rest);  // the share
    }
  } else {
    joined += take_component(rest);  // a drive such as C:, or any first component
  }
  while (!rest.empty()) {
    rest.remove_prefix(1);  // a backslash
    std::string_view const component = take_component(rest);
    if (!component.empty()) {
      joined += '\\';
      joined += component;
    }
  }
  joined += '\\';
  joined += name;
  return joined;
}

}  // namespace

std::string join_windows_path(std::string_view directory, std::string_view name) {
  if (directory.starts_with(verbatim_prefix)) {
    return join_verbatim(directory, name);
  }
  std::string joined(directory);
  if (!directory.empty() && !is_separator(directory.back()) && !is_drive(directory)) {
    joined += '\\';
  }
  joined += name;
  return joined;
}

}  // namespace veltamore
