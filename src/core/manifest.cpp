#include "veltamore/manifest.hpp"

#include <bit>
#include <cstring>
#include <optional>

#include "veltamore/fault.hpp"
#include "veltamore/process.hpp"

namespace veltamore {
namespace {

std::uint64_t rotate(std::uint64_t value, int bits) { return std::rotl(value, bits); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1, v1 = rotate(v1, 13), v1 ^= v0, v0 = rotate(v0, 32);
    v2 += v3, v3 = rotate(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotate(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotate(v1, 17), v1 ^= v2, v2 = rotate(v2, 32);
  }
  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

std::uint64_t load_little_endian(char const* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) {
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return word;
}

constexpr std::size_t first_chunk_bytes = 4 * 1024;
constexpr std::size_t largest_chunk_bytes = 1024 * 1024;
constexpr std::size_t first_slot_count = 256;  // one page
constexpr std::size_t entry_header = 2 * sizeof(std::uint32_t);  // directory id, length of the rest
constexpr std::uint32_t no_directory = UINT32_MAX;

}  // namespace

std::uint64_t siphash_1_3(HashKey key, std::string_view bytes) {
  SipState state{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
                 key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  std::size_t const length = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    state.absorb(load_little_endian(bytes.data() + i, 8));
  }
  state.absorb(load_little_endian(bytes.data() + i, length - i) |
               (static_cast<std::uint64_t>(length & 0xff) << 56));
  state.v2 ^= 0xff;
  state.round();
  state.round();
  state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

HashKey next_thread_hash_key() {
  thread_local std::optional<HashKey> thread_key;
  if (!thread_key) {
    HashKey fresh;
    fill_from_random_source(std::as_writable_bytes(std::span(&fresh, 1)));
    thread_key = fresh;
  }
  HashKey const key = *thread_key;
  thread_key->k0 += 1;
  return key;
}

std::byte* Manifest::Arena::store(std::size_t bytes) {
  if (chunks_.empty() || chunks_.back().size() - used_ < bytes) {
    std::size_t const next = chunks_.empty()
                                 ? first_chunk_bytes
                                 : std::min(2 * chunks_.back().size(), largest_chunk_bytes);
    chunks_.emplace_back(std::max(next, bytes));
    used_ = 0;
  }
  std::byte* place = chunks_.back().data() + used_;
  used_ += bytes;
  return place;
}

std::uint32_t Manifest::directory_id(std::string_view directory) {
  if (directory.empty()) {
    return no_directory;
  }
  if (!directories_.empty() && directories_.back() == directory) {
    return static_cast<std::uint32_t>(directories_.size() - 1);
  }
  if (directories_.size() >= no_directory) {
    start_fault("a manifest cannot hold that many directories");
  }
  std::byte* copy = directory_storage_.store(directory.size());
  std::memcpy(copy, directory.data(), directory.size());
  directories_.emplace_back(reinterpret_cast<char const*>(copy), directory.size());
  return static_cast<std::uint32_t>(directories_.size() - 1);
}

Manifest::Entry Manifest::decode(std::byte const* entry) const {
  std::uint32_t directory = 0;
  std::uint32_t rest_length = 0;
  std::memcpy(&directory, entry, sizeof directory);
  std::memcpy(&rest_length, entry + sizeof directory, sizeof rest_length);
  Entry decoded;
  decoded.directory = directory == no_directory ? std::string_view() : directories_[directory];
  decoded.rest = {reinterpret_cast<char const*>(entry + entry_header), rest_length};
  std::memcpy(decoded.digest.data(), entry + entry_header + rest_length, decoded.digest.size());
  return decoded;
}

bool Manifest::same_key(std::byte const* entry, std::string_view key) const {
  Entry const stored = decode(entry);
  return stored.directory.size() + stored.rest.size() == key.size() &&
         key.starts_with(stored.directory) && key.ends_with(stored.rest);
}

std::size_t Manifest::find_slot(Stripe const& stripe, std::uint64_t hash,
                                std::string_view key) const {
  std::span<Slot const> const slots = stripe.slots();
  std::size_t const mask = slots.size() - 1;
  for (std::size_t index = static_cast<std::size_t>(hash) & mask;; index = (index + 1) & mask) {
    Slot const& slot = slots[index];
    if (slot.entry == nullptr || (slot.hash == hash && same_key(slot.entry, key))) {
      return index;
    }
  }
}

void Manifest::grow(Stripe& stripe) {
  std::size_t const count = stripe.slot_count == 0 ? first_slot_count : 2 * stripe.slot_count;
  PageBuffer pages(count * sizeof(Slot));
  std::span<Slot> const slots{reinterpret_cast<Slot*>(pages.data()), count};
  std::size_t const mask = count - 1;
  for (Slot const& slot : stripe.slots()) {
    if (slot.entry == nullptr) continue;
    std::size_t index = static_cast<std::size_t>(slot.hash) & mask;
    while (slots[index].entry != nullptr) index = (index + 1) & mask;
    slots[index] = slot;
  }
  stripe.slot_pages = std::move(pages);
  stripe.slot_count = count;
}

void Manifest::insert(std::string_view key, Digest const& digest, std::size_t directory_length) {
  if constexpr (sizeof(std::size_t) > sizeof(std::uint32_t)) {
    if (key.size() > UINT32_MAX) {
      start_fault("a manifest key is too long");
    }
  }
  std::uint64_t const hash = siphash_1_3(key_, key);
  Stripe& stripe = stripe_of(hash);
  // At most seven eighths full, so that probes stay short.
  if ((stripe.size + 1) * 8 > stripe.slot_count * 7) {
    grow(stripe);
  }
  Slot& slot = stripe.slots()[find_slot(stripe, hash, key)];
  if (slot.entry != nullptr) {
    std::size_t const rest_length = decode(slot.entry).rest.size();
    std::memcpy(slot.entry + entry_header + rest_length, digest.data(), digest.size());
    return;
  }
  std::uint32_t const directory = directory_id(key.substr(0, directory_length));
  std::string_view const rest = key.substr(directory == no_directory ? 0 : directory_length);
  auto const rest_length = static_cast<std::uint32_t>(rest.size());
  std::byte* entry = stripe.entries.store(entry_header + rest.size() + digest.size());
  std::memcpy(entry, &directory, sizeof directory);
  std::memcpy(entry + sizeof directory, &rest_length, sizeof rest_length);
  std::memcpy(entry + entry_header, rest.data(), rest.size());
  std::memcpy(entry + entry_header + rest.size(), digest.data(), digest.size());
  slot = Slot{hash, entry};
  ++stripe.size;
  ++size_;
}

}  // namespace veltamore
