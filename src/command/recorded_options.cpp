#include "command/recorded_options.hpp"

#include "veltamore/text.hpp"

namespace veltamore {
namespace {

// Quoted for a shell: in single quotes, each ' written as '\''.
void append_quoted(std::string& line, std::string_view text) {
  line += '\'';
  for (char const c : text) {
    line += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
  }
  line += '\'';
}

// One word of the header: plain, or quoted as append_quoted quotes.
std::optional<std::string> next_word(std::string_view& rest) {
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  std::string word;
  while (!rest.empty() && rest.front() != ' ') {
    if (rest.starts_with("\\'")) {
      word += '\'';
      rest.remove_prefix(2);
    } else if (rest.starts_with('\'')) {
      std::size_t const closing = rest.find('\'', 1);
      if (closing == std::string_view::npos) {
        return std::nullopt;
      }
      word += rest.substr(1, closing - 1);
      rest.remove_prefix(closing + 1);
    } else {
      word += rest.front();
      rest.remove_prefix(1);
    }
  }
  return word;
}

}  // namespace

std::optional<std::string> recorded_line(RecordedWalk const& walk) {
  std::string line(recorded_opening);
  if (!walk.follow_links) {
    line += " --no-follow";
  }
  for (std::string const& pattern : walk.exclusions) {
    if (pattern.find_first_of("\n\r") != std::string::npos) {
      return std::nullopt;
    }
    line += " --exclude ";
    append_quoted(line, pattern);
  }
  return line;
}

std::optional<std::string_view> recorded_header(std::string_view text) {
  if (!text.starts_with(recorded_opening)) {
    return std::nullopt;
  }
  return text.substr(0, text.find_first_of(std::string_view("\n\0", 2)));
}

std::expected<RecordedWalk, std::string> read_recorded(std::string_view header) {
  std::string_view rest = header.substr(recorded_opening.size());
  if (rest.ends_with('\r')) {
    rest.remove_suffix(1);
  }
  RecordedWalk walk;
  while (!rest.empty()) {
    std::optional<std::string> const option = next_word(rest);
    if (!option) {
      return std::unexpected("a quote is not closed");
    }
    if (*option == "--no-follow") {
      walk.follow_links = false;
    } else if (*option == "--exclude") {
      while (rest.starts_with(' ')) rest.remove_prefix(1);
      if (rest.empty()) {
        return std::unexpected("--exclude without its pattern");
      }
      std::optional<std::string> pattern = next_word(rest);
      if (!pattern) {
        return std::unexpected("a quote is not closed");
      }
      if (pattern->find('\r') != std::string::npos) {
        return std::unexpected("a pattern holds a line break");
      }
      walk.exclusions.push_back(*std::move(pattern));
    } else if (!option->empty()) {
      return std::unexpected(concat("an option it does not know: ", *option));
    }
    while (rest.starts_with(' ')) rest.remove_prefix(1);
  }
  return walk;
}

}  // namespace veltamore
