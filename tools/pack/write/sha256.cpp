// SHA-256 as FIPS 180-4 gives it; see sha256.h.
#include "tools/pack/write/sha256.h"

#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Defined only for GCC-compatible compilers on x86-64; it gates the SHA-extension routine and its
// CPUID check, so other builds always hash with compress_blocks_portable.
#define KAPRIX_SHA_INSTRUCTIONS 1
#endif

namespace {

const std::uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1..31, since n of 0 would shift x left by 32, which is undefined; every
// caller passes a constant from 2 to 25.
inline std::uint32_t rotate_right(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// Reads sixteen big-endian words from the 64-byte block, extends them to the 64-word schedule,
// runs 64 rounds on copies of the state and adds the result back into h, chaining block to block.
void compress_block(std::uint32_t h[8], const unsigned char* p) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (static_cast<std::uint32_t>(p[4 * i]) << 24) |
           (static_cast<std::uint32_t>(p[4 * i + 1]) << 16) |
           (static_cast<std::uint32_t>(p[4 * i + 2]) << 8) | p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 =
        rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 =
        rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
    const std::uint32_t choose = (e & f) ^ (~e & g);
    const std::uint32_t t1 = k + s1 + choose + round_constants[i] + w[i];
    const std::uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + majority;
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

void compress_blocks_portable(std::uint32_t h[8], const unsigned char* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) compress_block(h, p);
}

#ifdef KAPRIX_SHA_INSTRUCTIONS
// Four rounds at a time with the SHA extensions. The state lives as ABEF and
// CDGH in two registers (the order sha256rnds2 takes); each sha256rnds2 makes
// two rounds from two message words plus constants, and sha256msg1/msg2 extend
// the message schedule four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_blocks_instructions(
    std::uint32_t h[8], const unsigned char* p, std::size_t blocks) {
  // Mask that reverses the four bytes of each 32-bit lane, turning the message's big-endian words
  // into native ones.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
  // The loads hold a..h in memory order, so these shuffles, the alignr and the blend rebuild the
  // ABEF and CDGH pairs that sha256rnds2 expects.
  __m128i badc = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(badc, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, badc, 0xF0);
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w[4];  // the schedule's last sixteen words, four to a register
    // Sixteen groups of four rounds make the 64; w is a ring of four registers, so each group's
    // new words replace the oldest four once msg1 has used them.
    for (int group = 0; group < 16; ++group) {
      __m128i& words = w[group % 4];
      if (group < 4) {
        words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * group)),
                                 byte_swap);
      } else {
        // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], for t = 4 group ...
        __m128i x = _mm_sha256msg1_epu32(w[group % 4], w[(group + 1) % 4]);
        // The last three words of w[(group + 2) % 4] and the first of w[(group + 3) % 4]: the four
        // W[t-7] terms.
        x = _mm_add_epi32(x, _mm_alignr_epi8(w[(group + 3) % 4], w[(group + 2) % 4], 4));
        words = _mm_sha256msg2_epu32(x, w[(group + 3) % 4]);
      }
      __m128i message = _mm_add_epi32(
          words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_constants + 4 * group)));
      // Two rounds give the next ABEF; two more the one after, while the ABEF
      // of two rounds before is then the CDGH.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      // Shuffle 0x0E moves the upper two sums of message into the low lanes, where sha256rnds2
      // reads its two words.
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    }
    // Adding the state from before the block finishes it, as the h[i] += steps do in
    // compress_block.
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Undoes the opening rearrangement and stores a..h back in order, so state from either path can
  // be continued by the other.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), hgfe);
}

// False when CPUID cannot answer a leaf, so such a processor counts as having no SHA extensions.
bool instructions_present() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool sse = (c & (1u << 9)) != 0 && (c & (1u << 19)) != 0;  // SSSE3, SSE4.1
  if (!sse || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 29)) != 0;  // SHA
}
#endif

// Read on every compress_blocks call, so a change applies from the next block on, even in the
// middle of a hash.
bool allowed = true;

void compress_blocks(std::uint32_t h[8], const unsigned char* p, std::size_t blocks) {
#ifdef KAPRIX_SHA_INSTRUCTIONS
  // Detected once, on the first call, and kept for the process.
  static const bool present = instructions_present();
  if (present && allowed) {
    compress_blocks_instructions(h, p, blocks);
    return;
  }
#endif
  compress_blocks_portable(h, p, blocks);
}

}  // namespace

bool sha256_uses_instructions() {
#ifdef KAPRIX_SHA_INSTRUCTIONS
  return allowed && instructions_present();
#else
  return false;
#endif
}

void sha256_allow_instructions(bool allow) {
  allowed = allow;
}

void sha256_init(sha256_state* state) {
  static const std::uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(state->h, initial, sizeof initial);
  state->length = 0;
  state->fill = 0;
}

// Tops up a partly filled block first, then hashes whole blocks straight from the input and keeps
// the rest. Example: with fill 60 and count 70, four bytes complete the block, the next 64 go
// through directly and two wait with fill 2.
void sha256_update(sha256_state* state, const void* data, std::size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  state->length += count;
  if (state->fill > 0) {
    const std::size_t take = count < 64 - state->fill ? count : 64 - state->fill;
    std::memcpy(state->block + state->fill, p, take);
    state->fill += take;
    p += take;
    count -= take;
    if (state->fill < 64) return;
    compress_blocks(state->h, state->block, 1);
    state->fill = 0;
  }
  compress_blocks(state->h, p, count / 64);
  p += count - count % 64;
  count %= 64;
  std::memcpy(state->block, p, count);
  state->fill = count;
}

void sha256_final(sha256_state* state, unsigned char digest[32]) {
  // Read before padding, since sha256_update below adds the padding to length.
  const std::uint64_t bits = state->length * 8;
  // 0x80, zeros up to 56 bytes into a block, then the length in bits, big-endian.
  unsigned char pad[72] = {0x80};
  // zeros counts the 0x80 byte and brings fill to 56 modulo 64: fill 20 gives 36, one block; fill
  // 60 gives 60, two blocks; fill 56 needs all 72 bytes of pad.
  const std::size_t zeros = (state->fill < 56 ? 56 : 120) - state->fill;
  for (int i = 0; i < 8; ++i) pad[zeros + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  sha256_update(state, pad, zeros + 8);
  // Each state word goes out big-endian, h[0] first.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<unsigned char>(state->h[i] >> (24 - 8 * j));
}
