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

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veltamore/pages.hpp"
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

  // Calls visit(key, digest) for every entry in table order while it
  // returns true; the key view lasts until the next call. The manifest is
  // consumed: the storage of each part of the table goes as soon as its
  // entries have been visited, so that whatever the visits build can grow
  // while the manifest shrinks.
  template <class Visit>
  void drain(Visit&& visit) && {
    std::string key;
    bool more = true;
    for (Stripe& stripe : stripes_) {
      more = more && visit_stripe(stripe, key, visit);
      stripe = Stripe();
    }
    *this = Manifest(key_);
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
  // Storage in chunks that grow up to a fixed size, straight from the
  // system, so that a small manifest stays small and a large one gives its
  // memory back as soon as it goes.
  class Arena {
   public:
    [[nodiscard]] std::byte* store(std::size_t bytes);

   private:
    std::vector<PageBuffer> chunks_;
    std::size_t used_ = 0;  // of the last chunk
  };
  // The table is split by the hash's top bits into parts of their own, each
  // with its slots (a power of two in number, or none) and its entries.
  struct Stripe {
    PageBuffer slot_pages;  // zero-filled, which is every slot free
    std::size_t slot_count = 0;
    std::size_t size = 0;
    Arena entries;

    [[nodiscard]] std::span<Slot> slots() const {
      return {reinterpret_cast<Slot*>(slot_pages.data()), slot_count};
    }
  };
  static constexpr int stripe_bits = 4;

  template <class Visit>
  bool visit_stripe(Stripe const& stripe, std::string& key, Visit& visit) const {
    for (Slot const& slot : stripe.slots()) {
      if (slot.entry == nullptr) continue;
      Entry const entry = decode(slot.entry);
      key.assign(entry.directory);
      key.append(entry.rest);
      if (!visit(std::string_view(key), entry.digest)) return false;
    }
    return true;
  }

  [[nodiscard]] Stripe& stripe_of(std::uint64_t hash) { return stripes_[static_cast<std::size_t>(hash >> (64 - stripe_bits))]; }
  [[nodiscard]] Stripe const& stripe_of(std::uint64_t hash) const {
    return stripes_[static_cast<std::size_t>(hash >> (64 - stripe_bits))];
  }
  [[nodiscard]] Entry decode(std::byte const* entry) const;
  [[nodiscard]] bool same_key(std::byte const* entry, std::string_view key) const;
  // The slot that holds the key, or the free slot where it belongs.
  [[nodiscard]] std::size_t find_slot(Stripe const& stripe, std::uint64_t hash,
                                      std::string_view key) const;
  static void grow(Stripe& stripe);
  [[nodiscard]] std::uint32_t directory_id(std::string_view directory);

  HashKey key_;
  std::array<Stripe, std::size_t{1} << stripe_bits> stripes_;
  std::size_t size_ = 0;
  Arena directory_storage_;
  std::vector<std::string_view> directories_;  // views into directory_storage_
};

}  // namespace veltamore
