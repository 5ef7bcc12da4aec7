// Finding and checking the frame index; see frame_index.h.
#include "payload/frames/frame_index.h"

#include <string.h>

#include "payload/format.h"

static uint32_t load_u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static uint64_t load_u64(const unsigned char* p) {
  return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32);
}

uint64_t frame_index_checksum(uint64_t hash, const unsigned char* bytes, uint64_t count) {
  for (uint64_t i = 0; i < count; i++) {
    hash = (hash ^ bytes[i]) * payload_index_checksum_prime;
  }
  return hash;
}

struct index_record {
  uint64_t offset;
  uint64_t archive_offset;
  uint64_t entry;
  uint64_t entry_offset;
};

static void read_record(const unsigned char* records, uint64_t i, index_record* record) {
  const unsigned char* p = records + i * payload_index_record_size;
  record->offset = load_u64(p);
  record->archive_offset = load_u64(p + 8);
  record->entry = load_u64(p + 16);
  record->entry_offset = load_u64(p + 24);
}

// The records follow one another as the writer lays frames out: from the magic
// to the index, from archive offset 0 to the archive's end, entries rising, and
// a frame that stays inside one entry moving as far in it as in the archive.
static bool records_agree(const unsigned char* records, uint64_t count, uint64_t frames_end,
                          uint64_t archive_size) {
  index_record previous;
  read_record(records, 0, &previous);
  if (previous.offset != payload_magic_size || previous.archive_offset != 0 ||
      previous.entry != 0 || previous.entry_offset != 0) {
    return false;
  }
  for (uint64_t i = 1; i <= count; i++) {
    index_record next = {frames_end, archive_size, 0, 0};
    if (i < count) {
      read_record(records, i, &next);
    }
    if (next.offset <= previous.offset || next.archive_offset <= previous.archive_offset) {
      return false;
    }
    if (i == count) {
      break;  // the last frame ends at the index and at the archive's end
    }
    uint64_t moved = next.archive_offset - previous.archive_offset;
    if (next.entry < previous.entry ||
        (next.entry == previous.entry && next.entry_offset - previous.entry_offset != moved) ||
        (next.entry != previous.entry && next.entry_offset > moved)) {
      // The last: an entry that goes on into this frame began in the one before.
      return false;
    }
    previous = next;
  }
  return true;
}

bool frame_index_parse_tail(const unsigned char* tail, uint64_t tail_size, uint64_t size,
                            frame_index* index) {
  memset(index, 0, sizeof *index);
  const uint64_t smallest_index = 8 + payload_index_record_size + payload_index_tail_size;
  if (tail == nullptr || tail_size > size ||
      tail_size < smallest_index + payload_fingerprint_frame_size + payload_trailer_size) {
    return false;
  }
  // Offsets below are into the resource; tail holds [before, size).
  const uint64_t before = size - tail_size;
  // The trailer and the fingerprint frame before it, as the cache's lookup wants
  // them: the index ends where that frame begins.
  const unsigned char* trailer = tail + tail_size - payload_trailer_size;
  if (trailer[0] != 0 || trailer[1] != 0 || load_u64(trailer + 2) != size - 8) {
    return false;
  }
  const uint64_t index_end = size - payload_trailer_size - payload_fingerprint_frame_size;
  const unsigned char* fingerprint = tail + (index_end - before);
  if (load_u32(fingerprint) != payload_fingerprint_frame_magic ||
      load_u32(fingerprint + 4) != payload_fingerprint_content_size) {
    return false;
  }
  const unsigned char* end_fields = fingerprint - payload_index_tail_size;
  if (memcmp(end_fields + 20, payload_index_tag, sizeof payload_index_tag) != 0) {
    return false;
  }
  const uint64_t count = load_u32(end_fields + 16);
  if (count == 0 || count > payload_index_max_frames) {
    return false;
  }
  const uint64_t content_size = count * payload_index_record_size + payload_index_tail_size;
  if (index_end - before < 8 + content_size || index_end - 8 - content_size < payload_magic_size) {
    return false;
  }
  const uint64_t index_start = index_end - 8 - content_size;
  const unsigned char* frame = tail + (index_start - before);
  if (load_u32(frame) != payload_index_frame_magic || load_u32(frame + 4) != content_size) {
    return false;
  }
  const unsigned char* records = frame + 8;
  const uint64_t checked = count * payload_index_record_size + 8;
  if (frame_index_checksum(payload_index_checksum_start, records, checked) !=
      load_u64(records + checked)) {
    return false;
  }
  const uint64_t archive_size = load_u64(end_fields);
  if (!records_agree(records, count, index_start, archive_size)) {
    return false;
  }
  index->records = records;
  index->count = count;
  index->archive_size = archive_size;
  index->frames_end = index_start;
  return true;
}

bool payload_find_frame_index(const unsigned char* resource, uint64_t size, frame_index* index) {
  if (resource == nullptr || !frame_index_parse_tail(resource, size, size, index)) {
    memset(index, 0, sizeof *index);
    return false;
  }
  index->resource = resource;
  return true;
}

void frame_index_get(const frame_index* index, uint64_t i, indexed_frame* frame) {
  index_record record;
  read_record(index->records, i, &record);
  frame->offset = record.offset;
  frame->archive_offset = record.archive_offset;
  frame->entry = record.entry;
  frame->entry_offset = record.entry_offset;
  if (i + 1 < index->count) {
    index_record next;
    read_record(index->records, i + 1, &next);
    frame->end = next.offset;
    frame->archive_end = next.archive_offset;
  } else {
    frame->end = index->frames_end;
    frame->archive_end = index->archive_size;
  }
}
