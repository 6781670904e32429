// The names of temporary files, the same rule on every platform.
#pragma once

#include <string>
#include <string_view>

namespace veltamore {

// `prefix` and 8 random characters from the system's random source.
[[nodiscard]] std::string temporary_name(std::string_view prefix);

// How many names a creation of a temporary file tries, as mkstemp does.
inline constexpr int temporary_name_tries = 100;

}  // namespace veltamore
