/*
 * Makes a candidate name from a prefix and random bytes. It does not look at the file system, so
 * the name may already be taken and the creation has to cope with that.
 */
#include "os/portable/temporary_name.hpp"

#include <array>
#include <cstddef>

#include "veltamore/process.hpp"

namespace veltamore {
namespace {

// 64 characters, so that random bytes choose among them evenly.
constexpr std::string_view name_characters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
constexpr std::size_t random_characters = 8;

}  // namespace

std::string temporary_name(std::string_view prefix) {
  std::array<std::byte, random_characters> bytes;
  fill_from_random_source(bytes);
  std::string name(prefix);
  for (std::byte const byte : bytes) {
    // A byte of 193 gives 193 % 64 = 1, the letter b.
    name += name_characters[static_cast<std::size_t>(byte) % name_characters.size()];
  }
  return name;
}

}  // namespace veltamore
