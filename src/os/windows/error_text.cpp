#include <cstdint>
#include <optional>
#include <string>

#include "os/windows/message_text.hpp"
#include "os/windows/windows.hpp"
#include "veltamore/io_error.hpp"
#include "veltamore/text.hpp"
#include "veltamore/utf8.hpp"

namespace veltamore {
namespace {

constexpr DWORD message_buffer_units = 2048;
// Codes with this bit set are native statuses, whose texts live in ntdll.
constexpr DWORD native_status_bit = 0x10000000;

}  // namespace

std::string message_text(std::int32_t number, std::wstring_view units) {
  std::optional<std::string> text = utf16_to_utf8(units, Encoding::Utf8);
  if (!text) {
    return concat("OS Error ", number, " (FormatMessageW() returned invalid UTF-16)");
  }
  text->resize(trim_message_end(*text).size());
  return std::move(*text);
}

std::string os_error_text(std::int32_t code) {
  wchar_t buffer[message_buffer_units] = {};
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE source = nullptr;
  auto number = static_cast<DWORD>(code);
  if ((number & native_status_bit) != 0) {
    // Already loaded in every process; the look-up takes no reference.
    if (HMODULE ntdll = GetModuleHandleW(L"NTDLL.DLL"); ntdll != nullptr) {
      number &= ~native_status_bit;
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
      source = ntdll;
    }
  }
  DWORD const length =
      FormatMessageW(flags, source, number, 0, buffer, message_buffer_units, nullptr);
  auto const signed_number = static_cast<std::int32_t>(number);
  if (length == 0) {
    return concat("OS Error ", signed_number, " (FormatMessageW() returned error ",
                  static_cast<std::int32_t>(GetLastError()), ")");
  }
  return message_text(signed_number, {buffer, length});
}

}  // namespace veltamore
