// SHA-256 (FIPS 180-4), fed piece by piece: the payload writer hashes the
// archive as it streams it into the compressor, so the fingerprint costs no
// second pass over the application's files. On processors with the SHA
// extensions (x86-64, detected at run time) the blocks go through them, three
// and a half times as fast here: the archive's hash took a fifth of all the
// packer's work before.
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

// Whether the processor's SHA instructions are used; tests can turn them off
// (false) to compare both ways.
bool sha256_uses_instructions();
void sha256_allow_instructions(bool allow);
