// Shards: the files of a tree or a list split into N parts by a hash of
// each file's name, so that N runs, on as many machines, each read one
// part and together read every file once.
//
// A file's shard follows from its key alone: 1 + (H mod N), where H is the
// first 8 bytes, big-endian, of the SHA-256 of the key's bytes. The key is
// a path relative to the top of the walk (or a name as a list writes it),
// its components joined by '/' on every platform. Anyone can compute it
// (in Python: int.from_bytes(hashlib.sha256(key).digest()[:8], "big") % N
// + 1), it is the same on every host, version and platform, and each file
// falls where it falls on its own, so the shards are balanced however the
// files are spread over the folders.
#pragma once

#include <cstdint>
#include <string_view>

#include "veltamore/sha256.hpp"

namespace veltamore {

struct Shard {
  std::uint64_t number;  // from 1 to count
  std::uint64_t count;
};

// Which keys belong to one shard. It keeps a digest state, so each thread
// needs one of its own.
class ShardFilter {
 public:
  explicit ShardFilter(Shard shard) : shard_(shard) {}

  // A platform's other separator (Windows: '\') counts as '/'.
  [[nodiscard]] bool holds(std::string_view key);

 private:
  Shard shard_;
  Sha256 sha256_;
};

// The shard of the key among `count`, from 1 on.
[[nodiscard]] std::uint64_t shard_of(std::string_view key, std::uint64_t count, Sha256& sha256);

}  // namespace veltamore
