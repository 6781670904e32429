#pragma once

#include <string_view>

namespace veltamore {

// Whether two texts are byte for byte the same. For texts of equal length
// every byte is examined, so the time taken does not tell where they differ.
[[nodiscard]] bool compare_hashes(std::string_view hash_a, std::string_view hash_b);

}  // namespace veltamore
