// What the command says of the entries that a walk did not read.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "command/output.hpp"
#include "veltamore/jobs.hpp"

namespace veltamore {

// A warning for each entry that leaves the result incomplete (a file that
// could not be read, a directory that could not be listed, an entry that
// could not even be looked at), and, when verbose, a line for each one left
// out by its nature or on request (special files, links not followed,
// links back to a directory being walked, broken links, exclusions).
class UnreadEntries {
 public:
  // With `keep`, warnings are kept for later instead of said.
  UnreadEntries(Output& output, bool verbose, bool keep)
      : output_(output), verbose_(verbose), keep_(keep) {}

  void take(NotReadReport const& report);

  // How many entries leave the result incomplete.
  [[nodiscard]] std::size_t incomplete() const { return incomplete_; }
  // The warnings kept: each entry's path and what is said of it.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> const& kept() const {
    return kept_;
  }

 private:
  void warn(std::string const& path, std::string text);

  Output& output_;
  bool const verbose_;
  bool const keep_;
  std::size_t incomplete_ = 0;
  std::vector<std::pair<std::string, std::string>> kept_;
};

}  // namespace veltamore
