#include "veltamore/sha256.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "os/windows/windows.hpp"
#include "veltamore/fault.hpp"

namespace veltamore {
namespace {

// CNG's ready-made SHA-256 provider (BCRYPT_SHA256_ALG_HANDLE, which
// MinGW-w64's headers lack): no provider to open, none to close.
BCRYPT_ALG_HANDLE sha256_provider() {
  return reinterpret_cast<BCRYPT_ALG_HANDLE>(std::uintptr_t{0x41});
}

}  // namespace

// One reusable hash object: finishing a digest makes it ready for the next.
struct Sha256::State {
  State() {
    if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0,
                                         BCRYPT_HASH_REUSABLE_FLAG))) {
      start_fault("CNG could not make a SHA-256 hash object");
    }
  }
  State(State const&) = delete;
  State& operator=(State const&) = delete;
  ~State() { BCryptDestroyHash(hash); }

  BCRYPT_HASH_HANDLE hash = nullptr;
  bool fed = false;  // since the last finish
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

Sha256::~Sha256() = default;

void Sha256::begin() {
  // A digest left unfinished (its file failed half-way) is finished into
  // nothing, which resets the object.
  if (state_->fed) {
    static_cast<void>(finish());
  }
}

void Sha256::update(std::span<std::byte const> bytes) {
  state_->fed = true;
  while (!bytes.empty()) {
    auto const length = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), ULONG_MAX));
    // CNG does not write to the input; its parameter is not const only by age.
    if (!BCRYPT_SUCCESS(BCryptHashData(
            state_->hash, reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data())), length,
            0))) {
      start_fault("CNG could not digest a chunk");
    }
    bytes = bytes.subspan(length);
  }
}

Digest Sha256::finish() {
  Digest digest;
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(),
                                       static_cast<ULONG>(digest.size()), 0))) {
    start_fault("CNG could not finish a SHA-256 digest");
  }
  state_->fed = false;
  return digest;
}

}  // namespace veltamore
