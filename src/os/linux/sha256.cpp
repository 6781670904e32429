// SHA-256 from OpenSSL's SHA256_Init, SHA256_Update and SHA256_Final.
//
// These are a plain computation over a state that the caller owns. The EVP
// interface would be the usual choice, but its first use initialises the
// library for the whole process: it reads OpenSSL's configuration file (or
// the one that OPENSSL_CONF names, which blocks for good if that is a FIFO),
// loads the providers the configuration asks for, and may leave none that
// offers SHA-256. A library context of our own does not avoid that
// initialisation, and asking OpenSSL not to load its configuration would
// change it for every other user in the process, hashlib included. These
// functions read nothing and change nothing; they still use the processor's
// SHA instructions, which libcrypto detects when it is loaded.
//
// They are deprecated since OpenSSL 3.0 but still shipped, 4.0 included. A
// libcrypto built without its deprecated interfaces stops the build here
// rather than falling back to EVP and its configuration.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#ifdef OPENSSL_NO_DEPRECATED_3_0
#error "this OpenSSL was built without SHA256_Init, SHA256_Update and SHA256_Final"
#endif

#include "veltamore/sha256.hpp"

#include "veltamore/fault.hpp"

namespace veltamore {

struct Sha256::State {
  SHA256_CTX context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

Sha256::~Sha256() = default;

void Sha256::begin() {
  if (SHA256_Init(&state_->context) != 1) {
    start_fault("OpenSSL could not start a SHA-256 digest");
  }
}

void Sha256::update(std::span<std::byte const> bytes) {
  if (SHA256_Update(&state_->context, bytes.data(), bytes.size()) != 1) {
    start_fault("OpenSSL could not digest a chunk");
  }
}

Digest Sha256::finish() {
  static_assert(SHA256_DIGEST_LENGTH == std::tuple_size_v<Digest>);
  Digest digest;
  if (SHA256_Final(digest.data(), &state_->context) != 1) {
    start_fault("OpenSSL could not finish a SHA-256 digest");
  }
  return digest;
}

}  // namespace veltamore
