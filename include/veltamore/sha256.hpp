// SHA-256 from the platform: OpenSSL's libcrypto on Linux, CNG on Windows.
// Both use the processor's SHA instructions where it has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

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
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(Sha256 const&) = delete;
  Sha256& operator=(Sha256 const&) = delete;
  ~Sha256();

  void begin();
  void update(std::span<std::byte const> bytes);
  [[nodiscard]] Digest finish();

 private:
  struct State;  // the back-end's
  std::unique_ptr<State> state_;
};

}  // namespace veltamore
