/*
 * Computes SHA-256 through OpenSSL and turns digests into lower-case hex. One context serves many
 * digests in turn: begin() resets it, update() may follow any number of times, and finish() gives
 * the result. A failing OpenSSL call starts a fault instead of returning an error.
 */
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
  // Two threads may both fetch. The one that loses the exchange frees its own copy and uses the
  // winner's, which the failed exchange has written into expected.
  if (!method.compare_exchange_strong(expected, fetched, std::memory_order_acq_rel)) {
    EVP_MD_free(fetched);
    return expected;
  }
  return fetched;
}

}  // namespace

HexDigest to_hex(Digest const& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  HexDigest hex;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // The high half of the byte comes first: 0xa7 becomes 'a', then '7'.
    hex.characters[2 * i] = digits[digest[i] >> 4];
    hex.characters[2 * i + 1] = digits[digest[i] & 0x0f];
  }
  return hex;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) {
    start_fault("OpenSSL could not make a digest context");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::begin() {
  if (EVP_DigestInit_ex2(context_, sha256_method(), nullptr) != 1) {
    start_fault("OpenSSL could not start a SHA-256 digest");
  }
}

void Sha256::update(std::span<std::byte const> bytes) {
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) {
    start_fault("OpenSSL could not digest a chunk");
  }
}

Digest Sha256::finish() {
  Digest digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size()) {
    start_fault("OpenSSL could not finish a SHA-256 digest");
  }
  return digest;
}

}  // namespace veltamore
