// The files a list names, by absolute path, matched against the files that
// walks find. A walk gives its files in the order of their path bytes, so
// each is looked for from where the one before was: one comparison or a
// few for each file, where a set of the list's paths would hash and
// compare every path whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltamore {

class ListedPaths {
 public:
  // One absolute, normalised path for each entry of the list, in its order.
  explicit ListedPaths(std::vector<std::string> paths);

  // Whether the list names the path; every entry that names it is marked as
  // found. Paths asked for in increasing order cost the least; one that
  // comes before the last (the next walk's first, say) is searched for from
  // the start.
  [[nodiscard]] bool find(std::string_view path);
  // Whether the list names the path, marking nothing.
  [[nodiscard]] bool contains(std::string_view path) const;
  // Whether find() has met the path of this entry of the list.
  [[nodiscard]] bool found(std::size_t entry) const { return found_[entry]; }

 private:
  [[nodiscard]] std::string_view at(std::size_t place) const { return paths_[order_[place]]; }
  [[nodiscard]] std::size_t first_not_before(std::string_view path, std::size_t from) const;

  std::vector<std::string> paths_;  // in the list's order
  std::vector<std::size_t> order_;  // the entries by their path
  std::vector<bool> found_;         // by entry
  std::size_t place_ = 0;           // in order_, where the last path looked for was
};

}  // namespace veltamore
