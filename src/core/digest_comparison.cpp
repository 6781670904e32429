#include "veltamore/digest_comparison.hpp"

#include <cstdint>
#include <cstring>

namespace veltamore {
namespace {

// Hides the accumulator's value from the optimiser, so that it can never
// prove the outcome early and leave the loop.
inline void opaque(std::uint64_t& value) { asm volatile("" : "+r"(value)); }

}  // namespace

bool compare_hashes(std::string_view hash_a, std::string_view hash_b) {
  if (hash_a.size() != hash_b.size()) {
    return false;
  }
  std::size_t const length = hash_a.size();
  std::uint64_t difference = 0;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, hash_a.data() + i, 8);
    std::memcpy(&b, hash_b.data() + i, 8);
    difference |= a ^ b;
    opaque(difference);
  }
  for (; i < length; ++i) {
    difference |= static_cast<std::uint64_t>(static_cast<unsigned char>(hash_a[i]) ^
                                             static_cast<unsigned char>(hash_b[i]));
    opaque(difference);
  }
  return difference == 0;
}

}  // namespace veltamore
