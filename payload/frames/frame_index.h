// The payload's frame index (payload/format.h): found from the resource's end without
// decoding anything, and checked whole before a parent relies on it.
//
// An index that is missing, cut, or fails a check (its checksum, frames that do
// not follow one another from the magic to the index, archive offsets that do not
// rise from 0 to the archive size, entries that do not rise, a frame said to lie
// inside one entry whose offsets do not move with the archive's) is not used: the
// payload is then read as one stream, which every payload remains. What the index
// says of the frames' contents is checked again while they are decoded.
//
// Builds without windows.h.
#pragma once

#include <stdint.h>

struct frame_index {
  const unsigned char* resource;  // the whole resource, magic first
  const unsigned char* records;   // count records of payload_index_record_size bytes
  uint64_t count;
  uint64_t archive_size;  // the terminator included
  uint64_t frames_end;    // where the last frame ends: the index frame's first byte
};

// One frame as the index gives it, with its ends taken from its neighbour.
struct indexed_frame {
  uint64_t offset;  // its compressed bytes: [offset, end) of the resource
  uint64_t end;
  uint64_t archive_offset;  // the archive bytes it decodes to: [archive_offset, archive_end)
  uint64_t archive_end;
  uint64_t entry;         // the entry its first byte belongs to
  uint64_t entry_offset;  // and where in that entry: 0 its name, then size, then content
};

// Finds and checks the index of the resource bytes (magic first). False, with
// *index zeroed, when there is none or it cannot be used.
bool payload_find_frame_index(const unsigned char* resource, uint64_t size, frame_index* index);

// The same for a reader that holds only the last tail_size bytes of a resource
// of size bytes (tail points at them): what the index says lies there. The index
// found has no resource pointer; frame_index_get works on it.
bool frame_index_parse_tail(const unsigned char* tail, uint64_t tail_size, uint64_t size,
                            frame_index* index);

// Frame i (below index->count) of a found index.
void frame_index_get(const frame_index* index, uint64_t i, indexed_frame* frame);

// FNV-1a-64 as the index's checksum uses it, from payload_index_checksum_start.
uint64_t frame_index_checksum(uint64_t hash, const unsigned char* bytes, uint64_t count);
