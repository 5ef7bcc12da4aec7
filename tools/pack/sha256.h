// SHA-256 (FIPS 180-4), fed piece by piece: the payload writer hashes the
// archive as it streams it into the compressor, so the fingerprint costs no
// second pass over the application's files.
#pragma once

#include <cstddef>
#include <cstdint>

struct sha256_state {
  std::uint32_t h[8];
  std::uint64_t length = 0;  // bytes fed so far
  unsigned char block[64];
  std::size_t fill = 0;  // bytes waiting in `block`
};

void sha256_init(sha256_state* state);
void sha256_update(sha256_state* state, const void* data, std::size_t count);
// Pads, finishes and writes the 32-byte digest; the state is spent.
void sha256_final(sha256_state* state, unsigned char digest[32]);
