// A fingerprint's text; see payload_listing.h.
#include "tools/pack/read/payload_listing.h"

std::string fingerprint_hex(const unsigned char* digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint64_t i = 0; i < payload_fingerprint_size; ++i) {
    // The high nibble comes first. For example, the byte 0x3a becomes "3a".
    text.push_back(digits[digest[i] >> 4]);
    text.push_back(digits[digest[i] & 15]);
  }
  return text;
}
