#include "windows_test.hpp"

#include <atomic>
#include <fstream>

#include "os/windows/windows.hpp"
#include "veltamore/text.hpp"

namespace veltamore::testing {

bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string text(std::filesystem::path const& path) {
  std::u8string const bytes = path.u8string();
  return {bytes.begin(), bytes.end()};
}

void write_file(std::filesystem::path const& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

TemporaryFolder::TemporaryFolder() {
  static std::atomic<unsigned> made{0};
  path_ = std::filesystem::temp_directory_path() /
          concat("veltamore-test-", GetCurrentProcessId(), "-", made++);
  std::filesystem::remove_all(path_);
  std::filesystem::create_directory(path_);
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace veltamore::testing
