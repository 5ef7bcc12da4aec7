// Hand-composed Zstandard frames and payload archives (see raw_payload.h).
#include "raw_payload.h"

namespace kaprix_test {

// Low byte first, then high byte, whatever the host's byte order.
std::string le16(uint16_t v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(v & 0xFF);
  s[1] = static_cast<char>(v >> 8);
  return s;
}

// Byte i holds bits 8i to 8i+7, so 0x01020304 becomes 04 03 02 01.
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string le64(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

namespace {

// The five multipliers the hash mixes with; every product wraps modulo 2^64.
const uint64_t P1 = 11400714785074694791ULL;
const uint64_t P2 = 14029467366897019727ULL;
const uint64_t P3 = 1609587929392839161ULL;
const uint64_t P4 = 9650029242287828579ULL;
const uint64_t P5 = 2870177450012600261ULL;

// Callers pass r from 1 to 31, so neither shift reaches 64.
uint64_t rotl(uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}

// Walks from byte 7 down to byte 0 so the first byte ends up lowest, giving a little-endian read
// on any host.
uint64_t read64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint32_t read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One lane step: add the scaled input, rotate, then scale again.
uint64_t round64(uint64_t acc, uint64_t input) {
  acc += input * P2;
  acc = rotl(acc, 31);
  return acc * P1;
}

// Folds a finished lane into the total after the stripe loop.
uint64_t merge_round(uint64_t acc, uint64_t val) {
  acc ^= round64(0, val);
  return acc * P1 + P4;
}

// Field widths that the descriptor's two-bit flags stand for.
int content_size_flag(int bytes) {
  switch (bytes) {
    case 0:
      return 0;
    case 1:
      return 0;  // single segment only
    case 2:
      return 1;
    case 4:
      return 2;
    // A width of 8, or any other width not listed, maps to flag 3.
    default:
      return 3;
  }
}

int dictionary_flag(int bytes) {
  switch (bytes) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    // A width of 4, or any other width not listed, maps to flag 3.
    default:
      return 3;
  }
}

}  // namespace

uint64_t xxh64(const void* data, size_t size, uint64_t seed) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const unsigned char* end = p + size;
  uint64_t h;
  // Inputs of 32 bytes or more run through four lanes, 32 bytes per stripe; shorter ones go
  // straight to the tail, starting from seed + P5.
  if (size >= 32) {
    uint64_t v1 = seed + P1 + P2, v2 = seed + P2, v3 = seed, v4 = seed - P1;
    // The loop runs while a whole stripe remains: for 45 bytes, limit is offset 13, one stripe is
    // read and p stops at 32.
    const unsigned char* limit = end - 32;
    do {
      v1 = round64(v1, read64(p));
      v2 = round64(v2, read64(p + 8));
      v3 = round64(v3, read64(p + 16));
      v4 = round64(v4, read64(p + 24));
      p += 32;
    } while (p <= limit);
    h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
    h = merge_round(h, v1);
    h = merge_round(h, v2);
    h = merge_round(h, v3);
    h = merge_round(h, v4);
  } else {
    h = seed + P5;
  }
  // The total length is mixed in before the tail, so inputs that differ only in length hash apart.
  h += static_cast<uint64_t>(size);
  // The tail is whole 8-byte words, then at most one 4-byte word, then single bytes; the 45-byte
  // case reads bytes 32-39, then 40-43, then 44.
  while (p + 8 <= end) {
    h ^= round64(0, read64(p));
    h = rotl(h, 27) * P1 + P4;
    p += 8;
  }
  if (p + 4 <= end) {
    h ^= static_cast<uint64_t>(read32(p)) * P1;
    h = rotl(h, 23) * P2 + P3;
    p += 4;
  }
  while (p < end) {
    h ^= (*p) * P5;
    h = rotl(h, 11) * P1;
    ++p;
  }
  // The final shifts and multiplies spread every input bit over the whole result.
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= P3;
  h ^= h >> 32;
  return h;
}

std::string zstd_block_header(bool last, ZstdBlockType type, uint32_t size) {
  // Bit 0 is the last flag, bits 1-2 the type and bits 3-23 the size: a last raw block of 5 bytes
  // gives 41, stored as 29 00 00.
  uint32_t v = (last ? 1u : 0u) | (static_cast<uint32_t>(type) << 1) | ((size & 0x1FFFFFu) << 3);
  std::string s(3, '\0');
  s[0] = static_cast<char>(v & 0xFF);
  s[1] = static_cast<char>((v >> 8) & 0xFF);
  s[2] = static_cast<char>((v >> 16) & 0xFF);
  return s;
}

std::string zstd_raw_block(const std::string& bytes, bool last) {
  return zstd_block_header(last, zstd_block_raw, static_cast<uint32_t>(bytes.size())) + bytes;
}

std::string zstd_rle_block(unsigned char byte, uint32_t count, bool last) {
  // An RLE header's size is the repeat count, and the body is the single byte to repeat.
  return zstd_block_header(last, zstd_block_rle, count) + std::string(1, static_cast<char>(byte));
}

std::string zstd_frame_header(const ZstdFrameOptions& o, uint64_t content_size) {
  int fcs_bytes = o.content_size_bytes;
  // A single-segment frame has no window descriptor, so its size field must be present.
  if (o.single_segment && fcs_bytes == 0) fcs_bytes = 1;
  // Bits 7-6 give the size field width, bit 5 single segment, bit 2 checksum, and bits 1-0 the
  // dictionary id width.
  unsigned descriptor = (static_cast<unsigned>(content_size_flag(fcs_bytes)) << 6) |
                        (o.single_segment ? 0x20u : 0u) | (o.checksum ? 0x04u : 0u) |
                        static_cast<unsigned>(dictionary_flag(o.dictionary_id_bytes));
  std::string s = le32(zstd_frame_magic);
  s.push_back(static_cast<char>(descriptor));
  if (!o.single_segment) s.push_back(static_cast<char>(o.window_descriptor));
  std::string dict = le32(o.dictionary_id);
  // Only the low dictionary_id_bytes bytes of the id are written, so id 0x1234 with a width of 1
  // stores just 34.
  s.append(dict, 0, static_cast<size_t>(o.dictionary_id_bytes));
  uint64_t fcs = o.content_size_override ? o.content_size_value : content_size;
  // The two-byte field stores the size minus 256, so 256..65791 fit.
  if (fcs_bytes == 2) fcs -= 256;
  // For example, 300 bytes of content in a two-byte field is stored as 44, which is the bytes 2C
  // 00.
  std::string field = le64(fcs);
  s.append(field, 0, static_cast<size_t>(fcs_bytes));
  return s;
}

std::string zstd_raw_frame(const std::string& content, const ZstdFrameOptions& o) {
  std::string s = zstd_frame_header(o, content.size());
  // A block size of 0, or one above the format's maximum, falls back to that maximum.
  size_t block =
      o.block_size == 0 || o.block_size > zstd_max_block_size ? zstd_max_block_size : o.block_size;
  size_t at = 0;
  // The do-while emits a block even for empty content; 300000 bytes at the default size give
  // blocks of 131072, 131072 and 37856, and only the third is marked last.
  do {
    size_t n = content.size() - at < block ? content.size() - at : block;
    bool last = at + n == content.size();
    s += zstd_raw_block(content.substr(at, n), last);
    at += n;
  } while (at < content.size());
  if (o.checksum) {
    // The checksum is the low 32 bits of XXH64 with seed 0 over the uncompressed content, written
    // after the last block.
    uint32_t sum = static_cast<uint32_t>(xxh64(content.data(), content.size(), 0));
    if (o.corrupt_checksum) sum ^= 0x00000001u;
    s += le32(sum);
  }
  return s;
}

std::string zstd_skippable_frame(unsigned nibble, const std::string& user_data) {
  // Only the low four bits of nibble are added, so the magic stays within 0x184D2A50 to
  // 0x184D2A5F.
  return le32(0x184D2A50u + (nibble & 0xFu)) + le32(static_cast<uint32_t>(user_data.size())) +
         user_data;
}

std::string archive_name(const std::u16string& name) {
  std::string s;
  // Each char16_t unit is written as it is, so a surrogate pair passes through as two units.
  for (char16_t c : name) s += le16(static_cast<uint16_t>(c));
  s += le16(0);
  return s;
}

std::string archive_entry(const std::u16string& name, const std::string& content) {
  return archive_entry_with_size(name, content.size(), content);
}

std::string archive_entry_with_size(const std::u16string& name, uint64_t declared_size,
                                    const std::string& content) {
  return archive_name(name) + le64(declared_size) + content;
}

std::string archive_terminator() {
  // These are the same two bytes that archive_name writes for an empty name.
  return le16(0);
}

std::string payload_resource_bytes(const std::string& compressed, bool with_trailer) {
  std::string s = "VYQ" + compressed;
  if (with_trailer) {
    s += le16(0);
    // The count is taken after the two zero bytes are added, so it covers magic, stream and zeros:
    // 10 compressed bytes give a count of 15 and 23 bytes in all.
    s += le64(s.size());
  }
  return s;
}

std::string raw_payload(const std::string& entries) {
  // Uses the default frame options: raw blocks, no content size field and no checksum.
  return payload_resource_bytes(zstd_raw_frame(entries + archive_terminator()));
}

std::string pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The seed is scaled and offset before the first step, so seed 0 starts the state at 1, not 0.
  uint32_t state = seed * 2654435761u + 1;
  for (char& b : out) {
    state = state * 1664525u + 1013904223u;
    // Each output byte is the high byte of the next linear congruential state.
    b = static_cast<char>(state >> 24);
  }
  return out;
}

std::u16string u16_name(const std::string& ascii) {
  // Each char widens to one UTF-16 unit, which gives the intended name only for ASCII input.
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace kaprix_test
