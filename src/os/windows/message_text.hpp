// How a message that FormatMessageW delivered becomes the text of an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltamore {

// The message's units decoded strictly and trimmed of trailing white space,
// or, when they are not valid UTF-16, a text that names the message number.
[[nodiscard]] std::string message_text(std::int32_t number, std::wstring_view units);

}  // namespace veltamore
