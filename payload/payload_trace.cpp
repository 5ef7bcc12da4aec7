// The payload's layout in the trace; see payload_trace.h.
#include "payload/payload_trace.h"

#include <string.h>
#include <zstd.h>

#include "base/trace/trace.h"
#include "payload/format.h"

// Reads count bytes little-endian: the loop starts at the last byte and shifts it up, so bytes 01
// 02 with count 2 give 0x0201.
static uint64_t load_le(const unsigned char* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; i--) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

void trace_payload_layout(const unsigned char* payload, uint64_t size) {
  if (payload == nullptr) {
    TRACE("payload", "none in the image (RCDATA %d)", payload_resource_id);
    return;
  }
  // Too short for the magic and trailer, or the magic is not there: only the size is traced.
  if (size < payload_magic_size + payload_trailer_size ||
      memcmp(payload, payload_magic, payload_magic_size) != 0) {
    TRACE("payload", "%llu bytes without the magic and trailer of a payload",
          static_cast<unsigned long long>(size));
    return;
  }
  uint64_t end = size - payload_trailer_size;
  // The trailer counts as right when its first two bytes are zero and the next eight hold the
  // payload size less 8.
  bool trailer_right = load_le(payload + end, 2) == 0 && load_le(payload + end + 2, 8) == size - 8;
  uint64_t at = payload_magic_size;
  unsigned data_frames = 0;
  bool fingerprint = false;
  while (at < end) {
    uint64_t left = end - at;
    uint64_t frame_size = 0;
    // Magics 0x184D2A50 to 0x184D2A5F mark Zstandard skippable frames, whose size is the 8-byte
    // header plus the 4-byte length after the magic.
    bool skippable = left >= 8 && (load_le(payload + at, 4) & 0xFFFFFFF0u) == 0x184D2A50u;
    if (skippable) {
      frame_size = 8 + load_le(payload + at + 4, 4);
      fingerprint = fingerprint || (frame_size == payload_fingerprint_frame_size &&
                                    load_le(payload + at, 4) == payload_fingerprint_frame_magic);
    } else {
      // A data frame's compressed size comes from its headers; an error becomes 0 so the check
      // below stops the walk.
      size_t found = ZSTD_findFrameCompressedSize(payload + at, static_cast<size_t>(left));
      frame_size = ZSTD_isError(found) ? 0 : found;
    }
    // A zero size, or one past the trailer, ends the walk, so at never passes end.
    if (frame_size == 0 || frame_size > left) {
      TRACE("payload", "no sound frame at byte %llu (%llu bytes left before the trailer)",
            static_cast<unsigned long long>(at), static_cast<unsigned long long>(left));
      break;
    }
    // Every data frame is counted, but only the first payload_trace_frame_limit are traced one by
    // one.
    if (!skippable && ++data_frames <= payload_trace_frame_limit) {
      TRACE("payload", "frame %u at byte %llu: %llu bytes compressed", data_frames,
            static_cast<unsigned long long>(at), static_cast<unsigned long long>(frame_size));
    }
    at += frame_size;
  }
  TRACE("payload", "%llu bytes: %u data frames, %s, trailer %s",
        static_cast<unsigned long long>(size), data_frames,
        fingerprint ? "a fingerprint frame" : "no fingerprint frame",
        trailer_right ? "right" : "wrong");
}
