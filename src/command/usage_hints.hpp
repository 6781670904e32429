// Hints for command lines that come from other tools' habits (sha256sum,
// rhash) or from a slip of the fingers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltamore {

// What `command` offers instead of an option that sha256sum or rhash has
// and it lacks, as the message of its usage error; none for other options.
[[nodiscard]] std::optional<std::string> habit_hint(std::string_view command,
                                                    std::string_view option);

// The edit distance of two words: insertions, deletions, substitutions and
// swaps of neighbours, one each.
[[nodiscard]] std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to a mistyped word, when one is near enough to be
// what was meant: the first of the nearest, at most a third of the word's
// length away (and at least one).
[[nodiscard]] std::optional<std::string_view> nearest_word(
    std::string_view word, std::span<std::string_view const> candidates);

}  // namespace veltamore
