#include "veltamore/process.hpp"

#include <algorithm>
#include <climits>
#include <optional>

#include "os/windows/windows.hpp"
#include "veltamore/fault.hpp"
#include "veltamore/text.hpp"
#include "veltamore/utf8.hpp"

namespace veltamore {
namespace {

// Looked up, not imported: it is missing before Windows 10 1607, and an
// import that cannot be resolved would stop the module from loading.
using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE thread, PWSTR* description);

GetThreadDescriptionFunction find_get_thread_description() {
  HMODULE const kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) {
    return nullptr;
  }
  // Through void(*)() first: a cast between unrelated function types is
  // what the warning is about, and GetProcAddress's type is a placeholder.
  return reinterpret_cast<GetThreadDescriptionFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "GetThreadDescription")));
}

std::string thread_name() {
  static GetThreadDescriptionFunction const get_description = find_get_thread_description();
  PWSTR description = nullptr;
  if (get_description == nullptr || FAILED(get_description(GetCurrentThread(), &description))) {
    return "<unnamed>";
  }
  std::optional<std::string> name = utf16_to_utf8(std::wstring_view(description), Encoding::Wtf8);
  LocalFree(description);
  if (!name || name->empty()) {
    return "<unnamed>";
  }
  return std::move(*name);
}

}  // namespace

void write_to_standard_error(std::string_view text) {
  HANDLE const standard_error = GetStdHandle(STD_ERROR_HANDLE);
  if (standard_error == nullptr || standard_error == INVALID_HANDLE_VALUE) {
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    auto const length = static_cast<DWORD>(std::min<std::size_t>(text.size(), MAXDWORD));
    if (!WriteFile(standard_error, text.data(), length, &written, nullptr) || written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

std::string thread_description() {
  return concat("thread '", thread_name(), "' (", GetCurrentThreadId(), ")");
}

void fill_from_random_source(std::span<std::byte> destination) {
  while (!destination.empty()) {
    auto const length = static_cast<ULONG>(std::min<std::size_t>(destination.size(), ULONG_MAX));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(destination.data()),
                                        length, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      start_fault("the system's random source failed");
    }
    destination = destination.subspan(length);
  }
}

}  // namespace veltamore
