// The platform's rules for the paths a user types.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "veltamore/io_error.hpp"

namespace veltamore {

// '/'; on Windows '\' as well.
[[nodiscard]] bool is_path_separator(char c);

// Linux: begins with '/'. Windows: begins with a separator or a drive (C:).
[[nodiscard]] bool is_absolute_path(std::string_view path);

[[nodiscard]] std::expected<std::string, IoError> current_directory();

// Whether the path itself is a link (which may lead nowhere); false when
// that cannot be found out.
[[nodiscard]] bool is_link(std::string_view path);

}  // namespace veltamore
