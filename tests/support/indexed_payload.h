// Payloads with a frame index, composed by hand: an archive cut wherever a test
// wants into frames of raw blocks, the index of those frames (its records open
// to change before the bytes are put together), a fingerprint frame and the
// trailer. The index's layout is spelled out here from its description, apart
// from the writer and the launcher, as the independent check of both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raw_payload.h"

namespace kaprix_test {

// One record of the index: where a frame begins in the resource and in the
// archive, and the entry and offset into it of its first archive byte.
struct IndexRecord {
  uint64_t offset = 0;
  uint64_t archive_offset = 0;
  uint64_t entry = 0;
  uint64_t entry_offset = 0;
};

struct IndexedPayload {
  std::vector<std::string> frames;  // compressed, in order
  std::vector<IndexRecord> records;
  uint64_t archive_size = 0;
  // Bytes between the frames and the index frame (none unless a test puts some).
  std::string between;
};

// Cuts ARCHIVE (entries and terminator) at CUTS (rising archive offsets, 0
// first) into single-segment frames of raw blocks with content checksums, with
// the records that truly describe them (found by walking the archive).
IndexedPayload cut_archive(const std::string& archive, const std::vector<uint64_t>& cuts,
                           ZstdFrameOptions options = ZstdFrameOptions());

// Where each archive offset falls: the entry it belongs to (the entry count for
// the terminator) and the offset into that entry's name, size field and content.
void entry_at(const std::string& archive, uint64_t archive_offset, uint64_t* entry,
              uint64_t* entry_offset);

// The index frame for RECORDS: magic, content size, records, archive size, the
// FNV-1a-64 of those, count, "KXIX".
std::string index_frame(const std::vector<IndexRecord>& records, uint64_t archive_size);

// The resource: "VYQ", the frames, `between`, the index of `records` as they
// stand (their offsets are the test's business: cut_archive fills them in for the
// frames as cut), a fingerprint frame of zeros and the trailer.
std::string indexed_resource(const IndexedPayload& payload);

// The offsets of frames as they lie in indexed_resource, magic first.
void place_frames(IndexedPayload* payload);

}  // namespace kaprix_test
