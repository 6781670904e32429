// The map from a file's path text to its digest that a directory walk fills.
//
// Hashing is SipHash-1-3 under a random key, so that no tree of chosen file
// names can make insertion slow, and so the iteration order is arbitrary: it
// follows the table, which depends on the key, not the order of insertion.
//
// Storage is compact because it all lives until the walk is done: keys of
// one directory share one stored copy of the directory's path, and digests
// are kept as their 32 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltamore/sha256.hpp"

namespace veltamore {

struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

[[nodiscard]] std::uint64_t siphash_1_3(HashKey key, std::string_view bytes);

// A key from the system's random source the first time the calling thread
// asks, and a varied one on every later call.
[[nodiscard]] HashKey next_thread_hash_key();

class Manifest {
 public:
  Manifest() : Manifest(next_thread_hash_key()) {}
  explicit Manifest(HashKey key) : key_(key) {}
  Manifest(Manifest&&) noexcept = default;
  Manifest& operator=(Manifest&&) noexcept = default;
  Manifest(Manifest const&) = delete;
  Manifest& operator=(Manifest const&) = delete;

  // Adds or replaces the digest of `key`. The first `directory_length`
  // bytes of the key are its directory part, which keys inserted one after
  // another tend to share.
  void insert(std::string_view key, Digest const& digest, std::size_t directory_length = 0);

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::optional<Digest> find(std::string_view key) const;

  // Calls visit(key, digest) for every entry in table order while it
  // returns true. The key view lasts until the next call.
  template <class Visit>
  void for_each(Visit&& visit) const {
    std::string key;
    for (Slot const& slot : slots_) {
      if (slot.entry == nullptr) continue;
      Entry const entry = decode(slot.entry);
      key.assign(entry.directory);
      key.append(entry.rest);
      if (!visit(std::string_view(key), entry.digest)) return;
    }
  }

 private:
  struct Slot {
    std::uint64_t hash;
    std::byte* entry;  // null when the slot is free
  };
  struct Entry {
    std::string_view directory;
    std::string_view rest;
    Digest digest;
  };

  [[nodiscard]] Entry decode(std::byte const* entry) const;
  [[nodiscard]] bool same_key(std::byte const* entry, std::string_view key) const;
  // The slot that holds the key, or the free slot where it belongs.
  [[nodiscard]] std::size_t find_slot(std::uint64_t hash, std::string_view key) const;
  [[nodiscard]] std::byte* store(std::size_t bytes);
  [[nodiscard]] std::uint32_t directory_id(std::string_view directory);
  void grow();

  HashKey key_;
  std::vector<Slot> slots_;  // a power of two in size, or empty
  std::size_t size_ = 0;
  std::vector<std::string_view> directories_;  // views into the arena
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::size_t chunk_used_ = 0;
  std::size_t chunk_size_ = 0;
};

}  // namespace veltamore
