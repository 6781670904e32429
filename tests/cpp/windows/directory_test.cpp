// Listings, metadata and the walk's keys on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os/windows/metadata.hpp"
#include "os/windows/windows.hpp"
#include "veltamore/directory.hpp"
#include "veltamore/directory_manifest.hpp"
#include "veltamore/file.hpp"
#include "windows_test.hpp"

namespace veltamore {
namespace {

using testing::running_under_wine;
using testing::TemporaryFolder;
using testing::text;
using testing::write_file;

std::vector<std::string> names_of(std::string const& path) {
  std::expected<DirectoryListing, IoError> listing = open_listing(path);
  EXPECT_TRUE(listing.has_value()) << path;
  std::vector<std::string> names;
  while (listing) {
    std::expected<std::optional<DirectoryEntry>, IoError> entry = next_entry(*listing);
    EXPECT_TRUE(entry.has_value());
    if (!entry || !*entry) break;
    names.emplace_back((*entry)->name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::int32_t> listing_error(std::string const& path) {
  std::expected<DirectoryListing, IoError> listing = open_listing(path);
  if (listing) return std::nullopt;
  return listing.error().os_code();
}

class Directories : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  std::string const top = text(folder.path());
};

TEST_F(Directories, AnEmptyFolderEndsAtOnceAndDotsAreNeverEntries) {
  std::filesystem::create_directory(folder.path() / "empty");
  EXPECT_EQ(names_of(text(folder.path() / "empty")), std::vector<std::string>{});
  for (char const* name : {".hidden", "..x", "a.txt"}) write_file(folder.path() / name, "");
  // Only a verbatim path can make a name that ends in a full stop.
  std::wstring const dots = LR"(\\?\)" + folder.path().wstring() + L"\\...";
  FileHandle made(CreateFileW(dots.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(made);
  std::filesystem::create_directory(folder.path() / "sub");
  EXPECT_EQ(names_of(top), (std::vector<std::string>{"...", "..x", ".hidden", "a.txt", "empty", "sub"}));
  made = {};
  EXPECT_TRUE(DeleteFileW(dots.c_str()));  // which the folder's clean-up could not
}

TEST_F(Directories, TheEndAndEveryCallAfterIt) {
  write_file(folder.path() / "only", "");
  std::expected<DirectoryListing, IoError> listing = open_listing(top);
  ASSERT_TRUE(listing.has_value());
  std::expected<std::optional<DirectoryEntry>, IoError> entry = next_entry(*listing);
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->name, "only");
  EXPECT_EQ((*entry)->kind, EntryKind::RegularFile);
  for (int i = 0; i < 3; ++i) {
    entry = next_entry(*listing);
    ASSERT_TRUE(entry.has_value());
    EXPECT_FALSE(entry->has_value());
  }
}

TEST_F(Directories, ListingFailures) {
  write_file(folder.path() / "file", "");
  SetLastError(1234);
  EXPECT_EQ(listing_error(""), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetLastError(), 1234u);  // no system call
  EXPECT_EQ(listing_error(text(folder.path() / "missing")), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(listing_error(text(folder.path() / "file")), ERROR_DIRECTORY);
  std::expected<DirectoryListing, IoError> nul = open_listing(std::string("a\0b", 3));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().message(), "strings passed to WinAPI cannot contain NULs");
}

TEST_F(Directories, MetadataOfFilesAndFolders) {
  write_file(folder.path() / "file", "");
  std::expected<PathMetadata, IoError> file = query_metadata(text(folder.path() / "file"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->kind, EntryKind::RegularFile);
  std::expected<PathMetadata, IoError> directory = query_metadata(top);
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(directory->kind, EntryKind::Directory);
  // The same folder by another path is the same object.
  std::expected<PathMetadata, IoError> again = query_metadata(top + "\\.");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->identity, directory->identity);
  EXPECT_NE(file->identity, directory->identity);

  std::expected<PathMetadata, IoError> missing = query_metadata(text(folder.path() / "missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(path_exists(text(folder.path() / "file")));
  EXPECT_FALSE(path_exists(text(folder.path() / "missing")));
  EXPECT_FALSE(path_exists(""));
}

// The open that a query makes can be refused where the folder's record can
// still be read (a sharing violation on a paging file, say). No file can be
// made to refuse an open without access rights here, so the step is taken
// on its own, as the query takes it after such a refusal.
TEST_F(Directories, ARefusedOpenFallsBackOnTheFoldersRecord) {
  write_file(folder.path() / "file", "");
  std::filesystem::create_directory(folder.path() / "sub");
  IoError const refusal = IoError::os_code(ERROR_SHARING_VIOLATION);
  std::wstring const file = (folder.path() / "file").wstring();
  std::expected<PathMetadata, IoError> record = metadata_from_directory_record(file.c_str(), refusal);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->kind, EntryKind::RegularFile);
  std::wstring const sub = (folder.path() / "sub").wstring();
  record = metadata_from_directory_record(sub.c_str(), refusal);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->kind, EntryKind::Directory);
  // Records name no identity: two of them are never taken for one object.
  std::expected<PathMetadata, IoError> other = metadata_from_directory_record(sub.c_str(), refusal);
  EXPECT_NE(record->identity, other->identity);
  // No record: the refusal stands.
  std::wstring const missing = (folder.path() / "missing").wstring();
  record = metadata_from_directory_record(missing.c_str(), refusal);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().os_code(), ERROR_SHARING_VIOLATION);
}

// A name with an unpaired surrogate: Windows keeps it, and so do joins and
// listings below it, while no path through it has text. Wine cannot make
// such a name at all (its file names are UTF-8 on the Unix side).
TEST_F(Directories, NamesWithUnpairedSurrogates) {
  std::wstring const name = std::wstring(L"dir") + wchar_t{0xD800};
  std::wstring const path = folder.path().wstring() + L"\\" + name;
  BOOL const made = CreateDirectoryW(path.c_str(), nullptr);
  if (running_under_wine()) {
    EXPECT_FALSE(made);
    return;
  }
  ASSERT_TRUE(made);
  write_file(std::filesystem::path(path) / "a.txt", "a");
  std::string const wtf8_name = "dir\xED\xA0\x80";
  EXPECT_EQ(names_of(top), std::vector<std::string>{wtf8_name});
  std::string const inner = join_windows_path(top, wtf8_name);
  EXPECT_EQ(names_of(inner), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(query_metadata(inner)->kind, EntryKind::Directory);
  // Entered, but none of its files has a path with text.
  std::expected<Manifest, IoError> manifest = calculate_directory_manifest(top);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->size(), 0u);
}

std::set<std::string> keys_of(std::string const& dir_path) {
  std::expected<Manifest, IoError> manifest = calculate_directory_manifest(dir_path);
  EXPECT_TRUE(manifest.has_value()) << dir_path;
  std::set<std::string> keys;
  if (manifest) {
    std::move(*manifest).drain([&keys](std::string_view key, Digest const&) {
      keys.emplace(key);
      return true;
    });
  }
  return keys;
}

// A symbolic link is a name-surrogate reparse point: listed as a link and
// followed by the query. Wine 8 says it made one and makes nothing (its
// links are Unix links, which it shows as their targets).
TEST_F(Directories, SymbolicLinksAreListedAsLinksAndFollowed) {
  std::filesystem::create_directory(folder.path() / "target");
  write_file(folder.path() / "target" / "inside", "");
  std::wstring const link = (folder.path() / "link").wstring();
  std::wstring const target = (folder.path() / "target").wstring();
  BOOL const made = CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                        SYMBOLIC_LINK_FLAG_DIRECTORY |
                                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  std::string const link_path = text(folder.path() / "link");
  if (running_under_wine()) {
    EXPECT_TRUE(made);
    EXPECT_FALSE(path_exists(link_path));
    return;
  }
  if (!made && GetLastError() == ERROR_PRIVILEGE_NOT_HELD) {
    GTEST_SKIP() << "this account may not make symbolic links";
  }
  ASSERT_TRUE(made);
  std::expected<DirectoryListing, IoError> listing = open_listing(top);
  ASSERT_TRUE(listing.has_value());
  std::map<std::string, EntryKind> kinds;
  while (true) {
    std::expected<std::optional<DirectoryEntry>, IoError> entry = next_entry(*listing);
    ASSERT_TRUE(entry.has_value());
    if (!*entry) break;
    kinds[std::string((*entry)->name)] = (*entry)->kind;
  }
  EXPECT_EQ(kinds["link"], EntryKind::Link);
  EXPECT_EQ(query_metadata(link_path)->kind, EntryKind::Directory);
  EXPECT_EQ(query_metadata(link_path)->identity, query_metadata(text(target))->identity);
  EXPECT_EQ(keys_of(top), (std::set<std::string>{text(folder.path() / "link" / "inside"),
                                                 text(folder.path() / "target" / "inside")}));
}

TEST_F(Directories, ManifestKeysAreJoinedByTheWindowsRules) {
  write_file(folder.path() / "a.txt", "a");
  std::filesystem::create_directory(folder.path() / "sub");
  write_file(folder.path() / "sub" / "b.txt", "b");
  std::string forward = top;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  struct Row {
    std::string dir_path;
    std::string a;
    std::string b;
  };
  std::string const verbatim = "\\\\?\\" + top;
  Row const rows[] = {
      {top, top + "\\a.txt", top + "\\sub\\b.txt"},
      {top + "\\", top + "\\a.txt", top + "\\sub\\b.txt"},
      {forward, forward + "\\a.txt", forward + "\\sub\\b.txt"},
      {forward + "/", forward + "/a.txt", forward + "/sub\\b.txt"},
      {verbatim, verbatim + "\\a.txt", verbatim + "\\sub\\b.txt"},
      {verbatim + "\\", verbatim + "\\a.txt", verbatim + "\\sub\\b.txt"},
  };
  for (Row const& row : rows) {
    EXPECT_EQ(keys_of(row.dir_path), (std::set<std::string>{row.a, row.b})) << row.dir_path;
  }

  std::filesystem::path const previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  EXPECT_EQ(keys_of("."), (std::set<std::string>{".\\a.txt", ".\\sub\\b.txt"}));
  EXPECT_EQ(keys_of("sub"), (std::set<std::string>{"sub\\b.txt"}));
  std::string const drive = top.substr(0, 2);
  EXPECT_EQ(keys_of(drive), (std::set<std::string>{drive + "a.txt", drive + "sub\\b.txt"}));
  std::filesystem::current_path(previous);
}

TEST_F(Directories, ManifestOfAMissingFolderAndOfAFile) {
  write_file(folder.path() / "file", "x");
  for (std::string const& path : {text(folder.path() / "missing"), std::string(), std::string("a\0", 2)}) {
    std::expected<Manifest, IoError> manifest = calculate_directory_manifest(path);
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().kind(), ErrorKind::EntityNotFound);
    EXPECT_EQ(manifest.error().message(), "The specified directory does not exist");
  }
  EXPECT_EQ(keys_of(text(folder.path() / "file")), std::set<std::string>{});
}

// Folders removed and made again, over and over, while the manifest is
// made over and over: a folder that is gone by the time the walk lists it
// (which it does by path, after asking what it is) is left out, as on
// Linux, and the call never fails for it.
TEST_F(Directories, ManifestLeavesOutFoldersThatVanishMeanwhile) {
  std::set<std::string> stable;
  for (int i = 0; i < 10; ++i) {
    std::filesystem::path const file = folder.path() / ("stable " + std::to_string(i));
    write_file(file, "s");
    stable.insert(text(file));
  }
  std::vector<std::filesystem::path> churning;
  for (int i = 0; i < 20; ++i) {
    churning.push_back(folder.path() / ("churning " + std::to_string(i)));
    std::filesystem::create_directory(churning.back());
  }
  std::jthread const churner([&](std::stop_token const& stop) {
    std::error_code ignored;
    while (!stop.stop_requested()) {
      for (std::filesystem::path const& directory : churning) {
        std::filesystem::remove(directory, ignored);
        std::filesystem::create_directory(directory, ignored);
      }
    }
  });
  for (int walk = 0; walk < 40; ++walk) {
    std::expected<Manifest, IoError> manifest = calculate_directory_manifest(top);
    ASSERT_TRUE(manifest.has_value()) << "walk " << walk << ": " << manifest.error().message();
    std::set<std::string> keys;
    std::move(*manifest).drain([&keys](std::string_view key, Digest const&) {
      keys.emplace(key);
      return true;
    });
    ASSERT_EQ(keys, stable) << "walk " << walk;
  }
}

// A file another program holds without sharing is left out; the rest is not.
TEST_F(Directories, ManifestLeavesOutAFileLockedByAnother) {
  write_file(folder.path() / "locked", "x");
  write_file(folder.path() / "free", "y");
  std::wstring const locked = (folder.path() / "locked").wstring();
  HANDLE const exclusive =
      CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(keys_of(top), std::set<std::string>{text(folder.path() / "free")});
  CloseHandle(exclusive);
}

}  // namespace
}  // namespace veltamore
