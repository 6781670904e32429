#include "veltamore/sha256.hpp"

namespace veltamore {

HexDigest to_hex(Digest const& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  HexDigest hex;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    hex.characters[2 * i] = digits[digest[i] >> 4];
    hex.characters[2 * i + 1] = digits[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace veltamore
