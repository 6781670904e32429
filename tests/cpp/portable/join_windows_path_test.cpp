// How the Windows build joins a name onto a directory's path.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "veltamore/directory.hpp"

namespace veltamore {
namespace {

struct JoinRow {
  std::string_view directory;
  std::string_view name;
  std::string_view joined;
};

TEST(JoinWindowsPath, FollowsTheWindowsRules) {
  constexpr JoinRow rows[] = {
      {R"(C:\data)", "a.txt", R"(C:\data\a.txt)"},
      {R"(C:\data\)", "a.txt", R"(C:\data\a.txt)"},
      {R"(C:/data/)", "a.txt", R"(C:/data/a.txt)"},
      {R"(C:\data/)", "a.txt", R"(C:\data/a.txt)"},
      {R"(C:)", "a.txt", R"(C:a.txt)"},
      {R"(z:)", "a.txt", R"(z:a.txt)"},
      {R"(1:)", "a.txt", R"(1:\a.txt)"},    // not a drive letter
      {R"(CC:)", "a.txt", R"(CC:\a.txt)"},  // not a drive designator
      {R"(C:\)", "a.txt", R"(C:\a.txt)"},
      {R"()", "a.txt", R"(a.txt)"},
      {R"(data)", "a.txt", R"(data\a.txt)"},
      {R"(\)", "a.txt", R"(\a.txt)"},
      {R"(\\server\share)", "a.txt", R"(\\server\share\a.txt)"},
      {R"(//server/share)", "a.txt", R"(//server/share\a.txt)"},
      {R"(C:\data)", "*", R"(C:\data\*)"},
      {R"(\\.\C:\data)", "a.txt", R"(\\.\C:\data\a.txt)"},
      // Verbatim paths are rebuilt from their parts.
      {R"(\\?\C:\data\\x)", "a.txt", R"(\\?\C:\data\x\a.txt)"},
      {R"(\\?\C:\data\x\)", "a.txt", R"(\\?\C:\data\x\a.txt)"},
      {R"(\\?\C:\\\data)", "a.txt", R"(\\?\C:\data\a.txt)"},
      {R"(\\?\C:)", "a.txt", R"(\\?\C:\a.txt)"},
      {R"(\\?\C:\)", "a.txt", R"(\\?\C:\a.txt)"},
      {R"(\\?\C:\data/x)", "a.txt", R"(\\?\C:\data/x\a.txt)"},  // a slash is no separator
      {R"(\\?\C:\.\..\x)", "a.txt", R"(\\?\C:\.\..\x\a.txt)"},  // nor are dots resolved
      {R"(\\?\UNC\server\share)", "a.txt", R"(\\?\UNC\server\share\a.txt)"},
      {R"(\\?\UNC\server\share\)", "a.txt", R"(\\?\UNC\server\share\a.txt)"},
      {R"(\\?\UNC\server\share\\dir)", "a.txt", R"(\\?\UNC\server\share\dir\a.txt)"},
      {R"(\\?\UNC\server)", "a.txt", R"(\\?\UNC\server\a.txt)"},
      {R"(\\?\name)", "a.txt", R"(\\?\name\a.txt)"},
      {R"(\\?\name\sub\\dir)", "a.txt", R"(\\?\name\sub\dir\a.txt)"},
      {R"(\\?\Volume{01234567-89ab}\data)", "*", R"(\\?\Volume{01234567-89ab}\data\*)"},
  };
  for (JoinRow const& row : rows) {
    EXPECT_EQ(join_windows_path(row.directory, row.name), row.joined)
        << row.directory << " + " << row.name;
  }
}

}  // namespace
}  // namespace veltamore
