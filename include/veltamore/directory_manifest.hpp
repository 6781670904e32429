// The digest of every readable file under a directory tree.
#pragma once

#include <expected>
#include <string_view>

#include "veltamore/io_error.hpp"
#include "veltamore/manifest.hpp"

namespace veltamore {

// Keys are `dir_path` exactly as given, joined with the names below it.
// A path that cannot be found fails with the kind EntityNotFound and the
// text "The specified directory does not exist"; an existing path that is no
// directory gives an empty manifest.
[[nodiscard]] std::expected<Manifest, IoError> calculate_directory_manifest(
    std::string_view dir_path);

}  // namespace veltamore
