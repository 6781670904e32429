#include "command/usage_hints.hpp"

#include <algorithm>
#include <vector>

#include "veltamore/text.hpp"

namespace veltamore {
namespace {

struct Habit {
  std::string_view option;
  std::string_view command;  // empty: in every command
  std::string_view hint;
};

constexpr std::string_view bytes_only =
    "files are always read as bytes, so there is no binary or text mode: leave it out";

// The options of sha256sum (and of rhash, for -r and --skip-ok) that a
// command does not take, and what it takes instead.
constexpr Habit habits[] = {
    {"-c", "hash", "to check a list, use 'veltamore check LIST' (or 'veltamore -c LIST')"},
    {"--check", "hash", "to check a list, use 'veltamore check LIST' (or 'veltamore -c LIST')"},
    {"-c", "manifest", "to check a manifest, use 'veltamore check LIST'"},
    {"--check", "manifest", "to check a manifest, use 'veltamore check LIST'"},
    {"-b", "", bytes_only},
    {"--binary", "", bytes_only},
    {"-t", "", bytes_only},
    {"--text", "", bytes_only},
    {"-r", "hash", "to hash every file under a directory, use 'veltamore manifest DIR'"},
    {"--recursive", "hash", "to hash every file under a directory, use 'veltamore manifest DIR'"},
    {"-r", "check", "to report the files under DIR that the list does not name, use --new DIR"},
    {"--recursive", "check",
     "to report the files under DIR that the list does not name, use --new DIR"},
    {"-r", "manifest", "manifest always walks the whole of DIR: leave it out"},
    {"--recursive", "manifest", "manifest always walks the whole of DIR: leave it out"},
    {"--skip-ok", "check", "use --quiet, which prints only the files that failed"},
    {"-c", "check", "check is the command already: leave it out"},
    {"--check", "check", "check is the command already: leave it out"},
};

}  // namespace

std::optional<std::string> habit_hint(std::string_view command, std::string_view option) {
  for (Habit const& habit : habits) {
    if (habit.option == option && (habit.command.empty() || habit.command == command)) {
      return concat(option, ": ", habit.hint);
    }
  }
  return std::nullopt;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the table: two back, one back, and this one.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t const substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, substitution});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

std::optional<std::string_view> nearest_word(std::string_view word,
                                             std::span<std::string_view const> candidates) {
  std::size_t const bound = std::max<std::size_t>(1, word.size() / 3);
  std::optional<std::string_view> best;
  std::size_t best_distance = bound + 1;
  for (std::string_view const candidate : candidates) {
    std::size_t const distance = edit_distance(word, candidate);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace veltamore
