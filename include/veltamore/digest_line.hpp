// The line format of coreutils sha256sum.
#pragma once

#include <string>
#include <string_view>

#include "veltamore/sha256.hpp"

namespace veltamore {

struct LineForm {
  bool tagged;           // `SHA256 (NAME) = DIGEST`, not `DIGEST  NAME`
  bool zero_terminated;  // ended by a 0 byte, and names never escaped
};

// Appends one line, ended, for the file `name` (its bytes as they are). A
// name that holds a backslash, a line feed or a carriage return is written
// with those three escaped, and the line then starts with a backslash, so
// that every name reads back as it was.
void append_digest_line(std::string& text, std::string_view name, HexDigest const& digest,
                        LineForm form);

}  // namespace veltamore
