// Reading the fingerprint frame; see fingerprint.h.
#include "payload/resources/fingerprint.h"

// Finds the fingerprint frame just before the resource's trailer and checks it without decoding
// anything. On success it copies the whole digest into payload_fingerprint and writes its first
// bytes as lower-case hex into payload_fingerprint_text.
unsigned char payload_fingerprint[payload_fingerprint_size];
wchar16 payload_fingerprint_text[fingerprint_text_capacity];

// Little-endian: bytes 01 02 03 04 give 0x04030201.
static uint32_t load_u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static uint64_t load_u64(const unsigned char* p) {
  return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32);
}

bool payload_find_fingerprint(const unsigned char* bytes, uint64_t size) {
  // Cleared first, so every false return below leaves the text empty.
  payload_fingerprint_text[0] = 0;
  if (bytes == nullptr ||
      size < payload_magic_size + payload_fingerprint_frame_size + payload_trailer_size) {
    return false;
  }
  // The trailer must be whole: it is what says where the frames end.
  const unsigned char* trailer = bytes + size - payload_trailer_size;
  // Two zero bytes, then a 64-bit field that must equal size minus 8; otherwise this end is not
  // trusted.
  if (trailer[0] != 0 || trailer[1] != 0 || load_u64(trailer + 2) != size - 8) {
    return false;
  }
  const unsigned char* frame = trailer - payload_fingerprint_frame_size;
  if (load_u32(frame) != payload_fingerprint_frame_magic ||
      load_u32(frame + 4) != payload_fingerprint_content_size) {
    return false;
  }
  for (size_t i = 0; i < sizeof payload_fingerprint_tag; i++) {
    if (frame[8 + i] != static_cast<unsigned char>(payload_fingerprint_tag[i])) {
      return false;
    }
  }
  const unsigned char* digest = frame + 8 + sizeof payload_fingerprint_tag;
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < payload_fingerprint_size; i++) {
    payload_fingerprint[i] = digest[i];
  }
  // Each byte gives two digits, high nibble first: 0x3c becomes "3c", so the 16 units cover the
  // first 8 digest bytes.
  for (size_t i = 0; i < fingerprint_text_units / 2; i++) {
    payload_fingerprint_text[2 * i] = static_cast<wchar16>(digits[digest[i] >> 4]);
    payload_fingerprint_text[2 * i + 1] = static_cast<wchar16>(digits[digest[i] & 15]);
  }
  payload_fingerprint_text[fingerprint_text_units] = 0;
  return true;
}
