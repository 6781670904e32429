// A probe of the Python-free core as a program of its own, so that a build
// whose module cannot be imported here (Windows, under Wine) can still be
// exercised end to end:
//
//   veltamore_native hash PATH...   prints "DIGEST  PATH" for each file
//   veltamore_native manifest DIR   prints "DIGEST  KEY" for each key of the
//                                   manifest, sorted by their UTF-8 bytes
//
// A failure prints "PATH: KIND: MESSAGE" on standard error and makes the
// exit status 1.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veltamore/directory_manifest.hpp"
#include "veltamore/file_digest.hpp"
#include "veltamore/process.hpp"
#include "veltamore/text.hpp"
#include "veltamore/utf8.hpp"

namespace veltamore {
namespace {

void report(std::string_view path, IoError const& error) {
  write_to_standard_error(
      concat(path, ": ", error_kind_name(error.kind()), ": ", error.message(), "\n"));
}

int hash(std::vector<std::string> const& paths) {
  int status = 0;
  for (std::string const& path : paths) {
    std::expected<HexDigest, IoError> digest = calculate_hash(path);
    if (!digest) {
      report(path, digest.error());
      status = 1;
      continue;
    }
    write_to_standard_output(concat(digest->text(), "  ", path, "\n"));
  }
  return status;
}

int manifest(std::string const& directory) {
  std::expected<Manifest, IoError> manifest = calculate_directory_manifest(directory);
  if (!manifest) {
    report(directory, manifest.error());
    return 1;
  }
  std::vector<std::pair<std::string, HexDigest>> entries;
  std::move(*manifest).drain([&entries](std::string_view key, Digest const& digest) {
    entries.emplace_back(std::string(key), to_hex(digest));
    return true;
  });
  std::sort(entries.begin(), entries.end(),
            [](auto const& a, auto const& b) { return a.first < b.first; });
  std::string text;
  for (auto const& [key, digest] : entries) {
    text += concat(digest.text(), "  ", key, "\n");
  }
  write_to_standard_output(text);
  return 0;
}

int run(std::vector<std::string> arguments) {
  if (arguments.size() >= 2 && arguments[0] == "hash") {
    arguments.erase(arguments.begin());
    return hash(arguments);
  }
  if (arguments.size() == 2 && arguments[0] == "manifest") {
    return manifest(arguments[1]);
  }
  write_to_standard_error(
      "usage: veltamore_native hash PATH...\n"
      "       veltamore_native manifest DIR\n");
  return 2;
}

}  // namespace
}  // namespace veltamore

#if defined(_WIN32)
// The wide arguments, so that every name reaches the core as WTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(
        *veltamore::utf16_to_utf8(std::wstring_view(argv[i]), veltamore::Encoding::Wtf8));
  }
  return veltamore::run(std::move(arguments));
}
#else
int main(int argc, char** argv) { return veltamore::run({argv + 1, argv + argc}); }
#endif
