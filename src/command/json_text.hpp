// Names in JSON.
#pragma once

#include <string>
#include <string_view>

namespace veltamore {

// Appends the name as a JSON string, in quotes: '"' and '\' escaped, the
// control characters as \n, \r, \t, \b, \f or \u00XX, every other byte as
// it is (json.dumps with ensure_ascii=False writes the same for a UTF-8
// name; a name that is not UTF-8 keeps its bytes).
void append_json_string(std::string& text, std::string_view name);

}  // namespace veltamore
