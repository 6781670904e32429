#include "command/listed_paths.hpp"

#include <algorithm>
#include <numeric>

namespace veltamore {
namespace {

// Steps taken one at a time before a search: files that the list names are
// usually next to each other, and an unlisted one falls between two.
constexpr std::size_t steps_before_a_search = 8;

}  // namespace

ListedPaths::ListedPaths(std::vector<std::string> paths)
    : paths_(std::move(paths)), order_(paths_.size()), found_(paths_.size(), false) {
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  auto const by_path = [this](std::size_t a, std::size_t b) { return paths_[a] < paths_[b]; };
  // A manifest comes sorted; only another list pays for the sort.
  if (!std::is_sorted(order_.begin(), order_.end(), by_path)) {
    std::stable_sort(order_.begin(), order_.end(), by_path);
  }
}

std::size_t ListedPaths::first_not_before(std::string_view path, std::size_t from) const {
  for (std::size_t step = 0; step < steps_before_a_search; ++step, ++from) {
    if (from == order_.size() || !(at(from) < path)) {
      return from;
    }
  }
  auto const rest = std::lower_bound(
      order_.begin() + static_cast<std::ptrdiff_t>(from), order_.end(), path,
      [this](std::size_t entry, std::string_view wanted) { return paths_[entry] < wanted; });
  return static_cast<std::size_t>(rest - order_.begin());
}

bool ListedPaths::find(std::string_view path) {
  bool const not_after_the_last = place_ > 0 && !(at(place_ - 1) < path);
  place_ = first_not_before(path, not_after_the_last ? 0 : place_);
  bool listed = false;
  for (std::size_t same = place_; same < order_.size() && at(same) == path; ++same) {
    found_[order_[same]] = true;
    listed = true;
  }
  return listed;
}

bool ListedPaths::contains(std::string_view path) const {
  std::size_t const place = first_not_before(path, 0);
  return place < order_.size() && at(place) == path;
}

}  // namespace veltamore
