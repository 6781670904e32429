// A scratch directory for a test, made before it and removed after it.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace veltamore {

class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "veltamore-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  [[nodiscard]] std::string path(std::string_view name) const {
    return root_ + "/" + std::string(name);
  }

  // Folders on the way are made too.
  std::string write_file(std::string_view name, std::string_view content) const {
    std::string const where = path(name);
    std::filesystem::create_directories(std::filesystem::path(where).parent_path());
    std::ofstream(where, std::ios::binary) << content;
    return where;
  }

  std::string make_directory(std::string_view name) const {
    std::string const where = path(name);
    std::filesystem::create_directory(where);
    return where;
  }

  std::string make_link(std::string_view name, std::string_view target) const {
    std::string const where = path(name);
    std::filesystem::create_symlink(std::string(target), where);
    return where;
  }

  std::string root_;
};

}  // namespace veltamore
