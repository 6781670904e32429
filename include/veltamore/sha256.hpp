// SHA-256 from the platform's library (the choice and its reasons are in
// the one file that implements it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct SHA256state_st;  // OpenSSL's SHA256_CTX

namespace veltamore {

using Digest = std::array<std::uint8_t, 32>;

// A digest as 64 characters of "0123456789abcdef", high four bits first.
struct HexDigest {
  std::array<char, 64> characters;
  [[nodiscard]] std::string_view text() const { return {characters.data(), characters.size()}; }
};

[[nodiscard]] HexDigest to_hex(Digest const& digest);

// One digest computation at a time, reusable: begin() starts the next one.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256 const&) = delete;
  Sha256& operator=(Sha256 const&) = delete;
  ~Sha256();

  void begin();
  void update(std::span<std::byte const> bytes);
  [[nodiscard]] Digest finish();

 private:
  ::SHA256state_st* state_;
};

}  // namespace veltamore
