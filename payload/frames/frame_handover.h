// What the threads of one indexed unpacking share (frame_unpack.h): which frame
// is taken next, whether the unpacking has failed, and what each frame hands to
// the one after it when it ends inside an entry. It all changes under one lock;
// whether the unpacking failed is also read without it, to stop early.
//
// Builds without windows.h.
#pragma once

#include <stdint.h>

#include "base/wide.h"

// An entry that goes on past the end of one frame, as the next frame takes it.
struct handed_entry {
  bool size_known;        // its size field was in the frame before (else it follows)
  uint64_t entry;         // its number
  uint64_t record_start;  // archive offset of its name
  uint64_t size;
  uint64_t name_units;
};

// Makes room for the handovers of `frames` frames; false when there is none.
bool handovers_begin(uint64_t frames);
void handovers_end();

// The next frame no thread has taken yet; false when none is left or the
// unpacking failed. Frames are taken in order.
bool take_next_frame(uint64_t* number);

void fail_unpacking();
bool unpacking_failed();

// Frame `number` hands its last entry, named `name`, over to the next frame;
// false when there is no memory for the name.
bool hand_over(uint64_t number, const handed_entry* entry, const wchar16* name);

// Waits until frame `number` hands an entry over or ends; false when it ended
// without, or the unpacking failed. The name (with its zero unit) lands in name.
bool take_over(uint64_t number, handed_entry* entry, wchar16* name);

// Frame `number` has ended: whoever waits for it stops waiting.
void settle(uint64_t number);
