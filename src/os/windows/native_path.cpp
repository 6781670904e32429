#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "os/windows/windows.hpp"
#include "veltamore/fault.hpp"
#include "veltamore/native_path.hpp"
#include "veltamore/utf8.hpp"

namespace veltamore {
namespace {

using namespace std::string_view_literals;

// Below this many units, terminator included, the system takes a drive or
// UNC path as it is; from it on, only the extended-length form reaches past
// the old length limit.
constexpr std::size_t short_path_limit = 248;
constexpr DWORD first_full_path_units = 512;

bool is_separator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

// Paths that need no absolute form: verbatim ones, the empty one, and short
// drive and UNC paths, which the system resolves the same way on its own.
bool kept_as_given(std::wstring_view path) {
  if (path.starts_with(LR"(\\?\)"sv) || path.starts_with(LR"(\??\)"sv) || path.empty()) {
    return true;
  }
  if (path.size() + 1 >= short_path_limit) {
    return false;
  }
  bool const drive = path.size() >= 2 && !is_separator(path[0]) && path[1] == L':';
  return (drive && path.size() == 2) || (drive && is_separator(path[2])) ||
         (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]));
}

// The prefix that makes an absolute path extended-length, and how many of
// its leading units the prefix replaces.
struct Prefix {
  std::wstring_view units;
  std::size_t replaced;
};

Prefix verbatim_prefix_for(std::wstring_view absolute) {
  if (absolute.size() >= 3 && absolute[1] == L':' && absolute[2] == L'\\') {
    return {LR"(\\?\)", 0};  // a drive path
  }
  if (absolute.starts_with(LR"(\\.\)"sv)) {
    return {LR"(\\?\)", 4};  // the device namespace
  }
  if (absolute.starts_with(LR"(\\?\)"sv) || absolute.starts_with(LR"(\?)"sv)) {
    return {};
  }
  if (absolute.starts_with(LR"(\\)"sv)) {
    return {LR"(\\?\UNC\)", 2};  // \\server\share
  }
  return {};
}

// The absolute form of a 0-terminated path, from GetFullPathNameW: first
// into 512 units on the stack, then into heap buffers as large as the
// system asks for.
std::expected<std::wstring, IoError> full_path(wchar_t const* path) {
  wchar_t first[first_full_path_units];
  std::unique_ptr<wchar_t[]> heap;
  wchar_t* buffer = first;
  DWORD size = first_full_path_units;
  for (;;) {
    SetLastError(0);
    DWORD const length = GetFullPathNameW(path, size, buffer, nullptr);
    if (length == 0) {
      DWORD const error = GetLastError();
      if (error != 0) {
        return std::unexpected(IoError::os_code(static_cast<std::int32_t>(error)));
      }
      return std::wstring();
    }
    if (length < size) {
      return std::wstring(buffer, length);
    }
    if (length == size) {
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > MAXDWORD / 2) {
        start_fault("internal error: entered unreachable code");
      }
      size *= 2;
    } else {
      size = length;
    }
    heap = std::make_unique_for_overwrite<wchar_t[]>(size);
    buffer = heap.get();
  }
}

}  // namespace

std::expected<NativePath, IoError> to_native_path(std::string_view path) {
  NativePath native(path.size());
  std::size_t const length = wtf8_to_utf16(path, native.data());
  std::wstring_view const units(native.c_str(), length);
  if (units.find(L'\0') != std::wstring_view::npos) {
    return std::unexpected(IoError::static_message(
        ErrorKind::InvalidInputParameter, "strings passed to WinAPI cannot contain NULs"));
  }
  native.data()[length] = L'\0';
  if (kept_as_given(units)) {
    return native;
  }
  std::expected<std::wstring, IoError> absolute = full_path(native.c_str());
  if (!absolute) {
    return std::unexpected(absolute.error());
  }
  Prefix const prefix = verbatim_prefix_for(*absolute);
  std::wstring_view const rest = std::wstring_view(*absolute).substr(prefix.replaced);
  NativePath extended(prefix.units.size() + rest.size());
  wchar_t* out = std::copy(prefix.units.begin(), prefix.units.end(), extended.data());
  *std::copy(rest.begin(), rest.end(), out) = L'\0';
  return extended;
}

}  // namespace veltamore
