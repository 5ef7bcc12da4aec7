// Where a writer cuts the archive into independent frames (the frame index,
// format.h), planned entry by entry before anything is compressed.
//
// Small entries are gathered into a frame until the next would take it past the
// frame size; that entry then begins a new frame. An entry longer than a frame
// begins a frame of its own and is cut into frames of the frame size (the last
// piece goes on with the entries after it), so its name and size lie at the start
// of its first frame and the frames that go on inside it never wait long for
// them. The first name can have a frame of its own: the child reads only that.
// Frames are cut only at a name, right after the first name, or inside content.
//
// Builds without windows.h.
#pragma once

#include <stdint.h>

// The smallest frame size a plan takes: above the longest name and size field
// (2,056 bytes), so a cut inside an entry always falls into its content.
const uint64_t frame_plan_min_size = 65536;

struct frame_plan {
  uint64_t frame_size;
  bool first_name_alone;
  uint64_t position;     // archive bytes placed so far
  uint64_t frame_begin;  // archive offset of the open frame's first byte
  uint64_t entries;      // entries placed so far
  // Called for every frame, in order, with where it begins.
  void (*begin)(void* context, uint64_t archive_offset, uint64_t entry, uint64_t entry_offset);
  void* context;
};

// Starts a plan (frame 0 at archive offset 0); frame_size is at least
// frame_plan_min_size.
void frame_plan_start(frame_plan* plan, uint64_t frame_size, bool first_name_alone,
                      void (*begin)(void*, uint64_t, uint64_t, uint64_t), void* context);

// Places the next entry: its name's bytes (units and zero unit) and its size.
void frame_plan_entry(frame_plan* plan, uint64_t name_bytes, uint64_t size);

// Places the terminator into the open frame; the plan's position is then the
// archive's size.
void frame_plan_finish(frame_plan* plan);
