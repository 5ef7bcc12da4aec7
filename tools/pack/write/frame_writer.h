// The payload's frames in the indexed layout (payload/format.h): the archive cut
// into independent frames where payload/frames/frame_plan.h says, each compressed on
// its own by one of several threads, written in order, then the frame index.
//
// Each frame is compressed whole with every parameter set from scratch and
// nothing shared between frames, so its bytes depend only on its content and the
// options: the same inputs give the same payload whatever the number of threads.
// Memory stays at two frames' input and output per thread, whatever the size of
// the application.
#pragma once

#include "tools/pack/write/collect.h"
#include "tools/pack/write/pack_options.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "payload/format.h"

struct indexed_frames_result {
  std::uint64_t frame_bytes = 0;  // the frames and the index frame
  std::uint64_t frames = 0;       // frames, the index frame not counted
  int threads_used = 0;           // 0: compressed on the calling thread
  unsigned char fingerprint[payload_fingerprint_size] = {};
};

// Writes the frames and the index after the magic, which `out` holds already.
// With options.room, stops with a one-line error as soon as the payload passes it.
bool write_indexed_frames(std::FILE* out, const std::vector<pack_file>& files,
                          const pack_options& options, indexed_frames_result* result,
                          std::string* error);
