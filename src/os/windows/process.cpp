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

// A function looked up by name at run time rather than imported: an import
// that a system lacks would stop the whole module from loading there.
template <class Function>
Function find_function(HMODULE module, char const* name) {
  if (module == nullptr) {
    return nullptr;
  }
  // Through void(*)(): GetProcAddress's own type is only a placeholder.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Since Windows 10 1607.
using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE thread, PWSTR* description);

// The system's random source since Windows 10, in bcryptprimitives.dll,
// loaded from the system folder and kept for the rest of the process. Wine
// 8 has neither the library nor the export; BCryptGenRandom serves there.
using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE data, SIZE_T size);

std::string thread_name() {
  static auto const get_description = find_function<GetThreadDescriptionFunction>(
      GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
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

void write_all(DWORD standard_stream, std::string_view text) {
  HANDLE const stream = GetStdHandle(standard_stream);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) {
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    auto const length = static_cast<DWORD>(std::min<std::size_t>(text.size(), MAXDWORD));
    if (!WriteFile(stream, text.data(), length, &written, nullptr) || written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

}  // namespace

void write_to_standard_error(std::string_view text) { write_all(STD_ERROR_HANDLE, text); }

std::size_t usable_processors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
    return 1;
  }
  std::size_t count = 0;
  for (; process_mask != 0; process_mask &= process_mask - 1) {
    ++count;
  }
  return std::max<std::size_t>(count, 1);
}

std::string thread_description() {
  return concat("thread '", thread_name(), "' (", GetCurrentThreadId(), ")");
}

void fill_from_random_source(std::span<std::byte> destination) {
  static auto const process_prng = find_function<ProcessPrngFunction>(
      LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32),
      "ProcessPrng");
  if (process_prng != nullptr) {
    // It does not fail: it waits until it has the bytes, or ends the process.
    process_prng(reinterpret_cast<PBYTE>(destination.data()), destination.size());
    return;
  }
  while (!destination.empty()) {
    auto const length = static_cast<ULONG>(std::min<std::size_t>(destination.size(), ULONG_MAX));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(destination.data()),
                                        length, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      start_fault("the system's random source failed");
    }
    destination = destination.subspan(length);
  }
}

// Windows delivers Ctrl-C to a thread of its own, never into another
// thread's system call.
void keep_signals_from_this_thread() {}

// Handles are the process's; nothing to do.
void own_descriptor_table() {}

}  // namespace veltamore
