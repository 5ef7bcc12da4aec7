// Hand-made indexed payloads; see indexed_payload.h.
#include "indexed_payload.h"

namespace kaprix_test {

// Little-endian: the byte at at + 7 is the most significant. The caller must leave 8 bytes from
// AT.
static uint64_t load_le64(const std::string& bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; i--) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void entry_at(const std::string& archive, uint64_t archive_offset, uint64_t* entry,
              uint64_t* entry_offset) {
  uint64_t at = 0;
  uint64_t number = 0;
  for (;;) {
    uint64_t start = at;
    while (at + 1 < archive.size() && (archive[at] != 0 || archive[at + 1] != 0)) at += 2;
    at += 2;  // the zero unit
    // A bare zero unit is the terminator, which has no size field or content.
    bool terminator = at - start == 2;
    // An entry ends after its name, its 8-byte size and that many bytes of content.
    uint64_t end = terminator ? at : at + 8 + load_le64(archive, at);
    // The terminator takes any offset past the last entry, giving the entry count as the entry
    // number.
    if (archive_offset < end || terminator) {
      *entry = number;
      *entry_offset = archive_offset - start;
      return;
    }
    at = end;
    number++;
  }
}

IndexedPayload cut_archive(const std::string& archive, const std::vector<uint64_t>& cuts,
                           ZstdFrameOptions options) {
  // Checksums, and the content size in a single-segment header: the decoder
  // then holds a window of the frame's size, not the largest one.
  options.checksum = true;
  options.single_segment = true;
  options.content_size_bytes = 8;
  IndexedPayload payload;
  payload.archive_size = archive.size();
  for (size_t i = 0; i < cuts.size(); i++) {
    uint64_t end = i + 1 < cuts.size() ? cuts[i + 1] : archive.size();
    payload.frames.push_back(zstd_raw_frame(archive.substr(cuts[i], end - cuts[i]), options));
    IndexRecord record;
    record.archive_offset = cuts[i];
    entry_at(archive, cuts[i], &record.entry, &record.entry_offset);
    payload.records.push_back(record);
  }
  place_frames(&payload);
  return payload;
}

void place_frames(IndexedPayload* payload) {
  // Frames start at 3, past the three bytes that open the resource.
  uint64_t offset = 3;
  for (size_t i = 0; i < payload->frames.size() && i < payload->records.size(); i++) {
    payload->records[i].offset = offset;
    offset += payload->frames[i].size();
  }
}

std::string index_frame(const std::vector<IndexRecord>& records, uint64_t archive_size) {
  std::string checked;
  for (const IndexRecord& r : records)
    checked += le64(r.offset) + le64(r.archive_offset) + le64(r.entry) + le64(r.entry_offset);
  checked += le64(archive_size);
  uint64_t hash = 0xcbf29ce484222325ull;
  // FNV-1a-64 over the records and the archive size, as the index frame's description in the
  // header gives it.
  for (char c : checked) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  // The content size in the frame header covers the checked bytes, the hash, the count and the
  // 4-byte tag; 0x184D2A5A lies in zstd's skippable-frame magic range.
  std::string content = checked + le64(hash) + le32(static_cast<uint32_t>(records.size())) + "KXIX";
  return le32(0x184D2A5Au) + le32(static_cast<uint32_t>(content.size())) + content;
}

std::string indexed_resource(const IndexedPayload& payload) {
  std::string frames;
  for (const std::string& f : payload.frames) frames += f;
  frames += payload.between;
  frames += index_frame(payload.records, payload.archive_size);
  // The fingerprint frame is a skippable frame holding its 4-byte tag and 32 zero bytes.
  frames += zstd_skippable_frame(0xB, "KXFP" + std::string(32, '\0'));
  return payload_resource_bytes(frames);
}

}  // namespace kaprix_test
