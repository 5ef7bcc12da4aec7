// Byte-exact payloads composed by hand: Zstandard frames of raw and RLE
// blocks, archive entries and the resource wrapper. The real writer compresses;
// these exist for the malformed and borderline payloads a writer would never
// produce (wrong window, bad checksum, truncated frame, oversize names), where
// a test needs to know every byte. No windows.h, so the host can check the
// frames against the system zstd decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kaprix_test {

// Bytes are kept in std::string; all integers are little-endian.
std::string le16(uint16_t v);
std::string le32(uint32_t v);
std::string le64(uint64_t v);

// XXH64, whose low 32 bits are a frame's content checksum.
uint64_t xxh64(const void* data, size_t size, uint64_t seed);

const uint32_t zstd_frame_magic = 0xFD2FB528u;
const size_t zstd_max_block_size = 128 * 1024;

enum ZstdBlockType {
  zstd_block_raw = 0,
  zstd_block_rle = 1,
  zstd_block_compressed = 2,
  zstd_block_reserved = 3
};

// Three-byte block header: last flag, type, size (21 bits; larger sizes are
// masked, which is itself a way to build a broken header).
std::string zstd_block_header(bool last, ZstdBlockType type, uint32_t size);
std::string zstd_raw_block(const std::string& bytes, bool last);
std::string zstd_rle_block(unsigned char byte, uint32_t count, bool last);

struct ZstdFrameOptions {
  // Window descriptor (exponent << 3 | mantissa); 0x88 is a 2^27 window,
  // the largest the decoder admits by default. Ignored for single segment.
  unsigned char window_descriptor = 0x88;
  bool single_segment = false;
  // Width of the content size field: 0, 2, 4 or 8 (single segment also
  // allows 1, and needs a field: 0 there is taken as 1).
  int content_size_bytes = 0;
  // When set, the content size field holds this instead of the real size.
  bool content_size_override = false;
  uint64_t content_size_value = 0;
  // Width of the dictionary id field: 0, 1, 2 or 4.
  int dictionary_id_bytes = 0;
  uint32_t dictionary_id = 0;
  bool checksum = false;
  // Flips the stored checksum so that verification fails.
  bool corrupt_checksum = false;
  // Content per raw block, 1 .. zstd_max_block_size.
  size_t block_size = zstd_max_block_size;
};

// Frame header: magic, descriptor, window descriptor, dictionary id and
// content size fields, as the options say.
std::string zstd_frame_header(const ZstdFrameOptions& options, uint64_t content_size);

// A whole frame carrying CONTENT in raw blocks (an empty content gives one
// empty last block).
std::string zstd_raw_frame(const std::string& content,
                           const ZstdFrameOptions& options = ZstdFrameOptions());

// A skippable frame (magic 0x184D2A50 + nibble) carrying USER_DATA.
std::string zstd_skippable_frame(unsigned nibble, const std::string& user_data);

// Archive pieces: name as UTF-16LE units and a zero unit, 64-bit size,
// content. The _with_size form declares a size other than the content's.
std::string archive_name(const std::u16string& name);
std::string archive_entry(const std::u16string& name, const std::string& content);
std::string archive_entry_with_size(const std::u16string& name, uint64_t declared_size,
                                    const std::string& content);
std::string archive_terminator();

// Resource bytes: "VYQ", the compressed stream, and unless omitted the
// trailer of two zero bytes and the 64-bit count of all bytes before it.
std::string payload_resource_bytes(const std::string& compressed, bool with_trailer = true);

// Convenience: entries already joined, terminator appended, one raw frame,
// wrapped as a resource.
std::string raw_payload(const std::string& entries);

// SIZE bytes of deterministic noise, different for each SEED: content whose
// every byte matters, so a shifted or dropped byte shows.
std::string pattern(size_t size, unsigned seed = 1);

// ASCII text as a UTF-16 name, for the many cases whose names are plain.
std::u16string u16_name(const std::string& ascii);

}  // namespace kaprix_test
