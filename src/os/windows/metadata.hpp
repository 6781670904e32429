// The steps of a metadata query on Windows, apart so that the tests can
// reach the fall-back that a system of their own cannot provoke.
#pragma once

#include <expected>

#include "veltamore/directory.hpp"
#include "veltamore/io_error.hpp"

namespace veltamore {

// The metadata of the object a 0-terminated native path names, links
// followed: from the object opened with no access rights; from its record
// in its directory when that open is refused (access denied, sharing
// violation), unless the record is a link; and, when the object cannot be
// accessed (1920), from a second open of the link itself.
[[nodiscard]] std::expected<PathMetadata, IoError> query_native_metadata(wchar_t const* path);

// The directory-record step: the record's values, or `open_error` when the
// record cannot be read or is a name-surrogate link.
[[nodiscard]] std::expected<PathMetadata, IoError> metadata_from_directory_record(
    wchar_t const* path, IoError open_error);

}  // namespace veltamore
