// One frame of an indexed payload, decoded and walked through the archive
// (frame_unpack.h): exactly its compressed bytes, exactly the archive bytes the
// index gives it, its names checked as the stream reader checks them, its
// entries handed to the sink, an entry that goes on past its end handed over to
// the next frame (frame_handover.h), and at its end the archive standing where
// the next frame's record says.
//
// Builds without windows.h.
#pragma once

#include <stdint.h>
#include <zstd.h>

#include "base/wide.h"
#include "payload/format.h"
#include "payload/frames/frame_index.h"
#include "payload/frames/frame_unpack.h"

// What one thread walks frames with.
struct frame_worker {
  ZSTD_DStream* stream;
  unsigned char* window;  // payload_window_size bytes
  // The name of the entry being read, or handed over.
  wchar16 name[entry_name_capacity];
  uint64_t name_units;
};

// Walks frame `number`; false at the first fault of any kind (the unpacking has
// then failed, or fails with it). Every file it opened is closed again.
bool walk_frame(frame_worker* worker, const frame_index* index, const frame_unpack_sink* sink,
                uint64_t number);
