// What the Windows tests share: telling Wine from Windows, and a folder of
// their own to make files in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltamore::testing {

// Wine's ntdll has an export that Windows's lacks. Where Wine differs from
// Windows, a test asserts what each does, on the one it runs on.
[[nodiscard]] bool running_under_wine();

// The path as the module takes it: UTF-8.
[[nodiscard]] std::string text(std::filesystem::path const& path);

void write_file(std::filesystem::path const& path, std::string_view content);

// A fresh folder under the temporary folder, removed with all it holds.
class TemporaryFolder {
 public:
  TemporaryFolder();
  TemporaryFolder(TemporaryFolder const&) = delete;
  TemporaryFolder& operator=(TemporaryFolder const&) = delete;
  ~TemporaryFolder();

  [[nodiscard]] std::filesystem::path const& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace veltamore::testing
