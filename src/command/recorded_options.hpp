// The first line of a manifest made with --record-options: a comment that
// says how its walk was made, so that check --new can walk the same way.
// sha256sum -c skips it, as it skips every line that begins with '#'.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltamore {

inline constexpr std::string_view recorded_opening = "# veltamore manifest:";

// The options of a walk that a manifest records.
struct RecordedWalk {
  std::vector<std::string> exclusions;
  bool follow_links = true;
};

// "# veltamore manifest: --no-follow --exclude 'P' ...", without its end;
// none for a pattern that holds a line break, which no line can hold.
[[nodiscard]] std::optional<std::string> recorded_line(RecordedWalk const& walk);

// The header that the text begins with, up to its end (a line feed or a
// NUL), or none.
[[nodiscard]] std::optional<std::string_view> recorded_header(std::string_view text);

// The options of a header, or why it cannot be read.
[[nodiscard]] std::expected<RecordedWalk, std::string> read_recorded(std::string_view header);

}  // namespace veltamore
