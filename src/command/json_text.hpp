// Names in JSON.
#pragma once

#include <string>
#include <string_view>

namespace veltamore {

// Appends the name as a JSON string, in quotes, always valid UTF-8: '"'
// and '\' escaped, the control characters as \n, \r, \t, \b, \f or \u00XX,
// every other byte as it is (json.dumps with ensure_ascii=False writes the
// same). A name that is not UTF-8 becomes a key that starts with U+0000,
// which no name holds, and in which each byte of an ill-formed sequence is
// \xHH and each backslash is doubled, so the name's bytes come back from
// the key without loss.
void append_json_string(std::string& text, std::string_view name);

}  // namespace veltamore
