#include "veltamore/shard.hpp"

#include <span>

#include "veltamore/paths.hpp"

namespace veltamore {

std::uint64_t shard_of(std::string_view key, std::uint64_t count, Sha256& sha256) {
  sha256.begin();
  // Each run of bytes between separators, and '/' for each separator.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= key.size(); ++i) {
    if (i < key.size() && !is_path_separator(key[i])) {
      continue;
    }
    sha256.update(std::as_bytes(std::span(key.data() + start, i - start)));
    if (i < key.size()) {
      sha256.update(std::as_bytes(std::span("/", 1)));
    }
    start = i + 1;
  }
  Digest const digest = sha256.finish();
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    head = head << 8 | digest[i];
  }
  return 1 + head % count;
}

bool ShardFilter::holds(std::string_view key) {
  return shard_.count == 1 || shard_of(key, shard_.count, sha256_) == shard_.number;
}

}  // namespace veltamore
