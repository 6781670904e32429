#include "command/progress_line.hpp"

#include <cmath>
#include <cstdio>

#include "veltamore/text.hpp"

namespace veltamore {
namespace {

constexpr std::size_t default_columns = 80;

std::string grouped(std::uint64_t count) {
  std::string digits = concat(count);
  for (std::size_t at = digits.size(); at > 3; at -= 3) {
    digits.insert(at - 3, 1, ',');
  }
  return digits;
}

std::string formatted(char const* format, double value, char const* unit) {
  char text[64];
  std::snprintf(text, sizeof text, format, value, unit);
  return text;
}

std::string two_digits(long long value) { return concat(value < 10 ? "0" : "", value); }

}  // namespace

std::string size_text(double bytes) {
  if (bytes < 1024) {
    return formatted("%.0f %s", bytes, "B");
  }
  for (char const* unit : {"KiB", "MiB", "GiB"}) {
    bytes /= 1024;
    if (bytes < 1024) {
      return formatted("%.1f %s", bytes, unit);
    }
  }
  return formatted("%.1f %s", bytes / 1024, "TiB");
}

// Rounded half to even, as the total of seconds always was.
std::string duration_text(double seconds) {
  auto const total = static_cast<long long>(std::nearbyint(seconds));
  long long const hours = total / 3600;
  long long const minutes = total / 60 % 60;
  long long const rest = total % 60;
  if (hours != 0) {
    return concat(hours, ":", two_digits(minutes), ":", two_digits(rest));
  }
  return concat(minutes, ":", two_digits(rest));
}

std::string progress_text(Progress const& progress, double elapsed_seconds) {
  std::string text = concat("veltamore: ", grouped(progress.files));
  if (progress.total_files) {
    text += concat("/", grouped(*progress.total_files));
  }
  auto const done = static_cast<double>(progress.bytes);
  text += concat(" files, ", size_text(done), ", ", size_text(done / elapsed_seconds), "/s");
  if (progress.total_files && progress.files > 0 && progress.files < *progress.total_files) {
    auto const files = static_cast<double>(progress.files);
    double const left = static_cast<double>(*progress.total_files - progress.files);
    text += concat(", ETA ", duration_text(elapsed_seconds * left / files));
  }
  return text;
}

std::string fitted(std::string_view text, std::size_t columns) {
  std::size_t const room = (columns == 0 ? default_columns : columns) - 1;
  while (text.size() > room) {
    std::size_t const last = text.rfind(", ");
    if (last == std::string_view::npos) {
      return std::string(text.substr(0, room));  // the text is ASCII: any cut is whole characters
    }
    text = text.substr(0, last);
  }
  return std::string(text);
}

}  // namespace veltamore
