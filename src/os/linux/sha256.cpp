#include "veltamore/sha256.hpp"

#include <openssl/evp.h>

#include <atomic>

#include "veltamore/fault.hpp"

namespace veltamore {
namespace {

// Fetched once per process: an implicit fetch on every initialisation would
// cost a provider lookup per file.
EVP_MD const* sha256_method() {
  static std::atomic<EVP_MD*> method{nullptr};
  if (EVP_MD* existing = method.load(std::memory_order_acquire)) {
    return existing;
  }
  EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  if (fetched == nullptr) {
    start_fault("OpenSSL offers no SHA-256 implementation");
  }
  EVP_MD* expected = nullptr;
  if (!method.compare_exchange_strong(expected, fetched, std::memory_order_acq_rel)) {
    EVP_MD_free(fetched);
    return expected;
  }
  return fetched;
}

}  // namespace

struct Sha256::State {
  explicit State(EVP_MD_CTX* made) : context(made) {}
  State(State const&) = delete;
  State& operator=(State const&) = delete;
  ~State() { EVP_MD_CTX_free(context); }

  EVP_MD_CTX* context;
};

Sha256::Sha256() : state_(std::make_unique<State>(EVP_MD_CTX_new())) {
  if (state_->context == nullptr) {
    start_fault("OpenSSL could not make a digest context");
  }
}

Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

Sha256::~Sha256() = default;

void Sha256::begin() {
  if (EVP_DigestInit_ex2(state_->context, sha256_method(), nullptr) != 1) {
    start_fault("OpenSSL could not start a SHA-256 digest");
  }
}

void Sha256::update(std::span<std::byte const> bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) {
    start_fault("OpenSSL could not digest a chunk");
  }
}

Digest Sha256::finish() {
  Digest digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size()) {
    start_fault("OpenSSL could not finish a SHA-256 digest");
  }
  return digest;
}

}  // namespace veltamore
