// The shared state of an indexed unpacking; see frame_handover.h.
//
// Threads take frames in order, so a frame that waits for the entry handed over
// by the frame before it waits only for a frame already taken by a thread that is
// running it, and frame 0 never waits: no thread can wait on one that waits on it.
#include "payload/frames/frame_handover.h"

#include <stdlib.h>
#include <string.h>

#include "payload/threads.h"

namespace {

struct handover {
  bool settled;  // the frame has ended, with or without handing an entry over
  bool handed;   // `entry` and `name` hold the entry that goes on
  handed_entry entry;
  wchar16* name;  // allocated: the units and a zero unit
};

thread_lock lock = THREAD_LOCK_INIT;
thread_condition changed = THREAD_CONDITION_INIT;

struct {
  handover* handovers;
  uint64_t frames;
  uint64_t next_frame;
  bool failed;  // written under the lock, also read without it to stop early
} run;

}  // namespace

bool handovers_begin(uint64_t frames) {
  run.handovers = static_cast<handover*>(calloc(frames, sizeof(handover)));
  run.frames = frames;
  run.next_frame = 0;
  run.failed = false;
  return run.handovers != nullptr;
}

void handovers_end() {
  for (uint64_t i = 0; run.handovers != nullptr && i < run.frames; i++) {
    free(run.handovers[i].name);
  }
  free(run.handovers);
  run.handovers = nullptr;
}

bool take_next_frame(uint64_t* number) {
  lock_take(&lock);
  bool taken = !run.failed && run.next_frame < run.frames;
  if (taken) {
    *number = run.next_frame++;
  }
  lock_give(&lock);
  return taken;
}

void fail_unpacking() {
  lock_take(&lock);
  __atomic_store_n(&run.failed, true, __ATOMIC_RELAXED);
  condition_wake_all(&changed);
  lock_give(&lock);
}

bool unpacking_failed() {
  return __atomic_load_n(&run.failed, __ATOMIC_RELAXED);
}

bool hand_over(uint64_t number, const handed_entry* entry, const wchar16* name) {
  size_t units = static_cast<size_t>(entry->name_units);
  wchar16* copy = static_cast<wchar16*>(malloc((units + 1) * sizeof(wchar16)));
  if (copy == nullptr) {
    return false;
  }
  memcpy(copy, name, (units + 1) * sizeof(wchar16));
  lock_take(&lock);
  handover* h = &run.handovers[number];
  h->handed = true;
  h->entry = *entry;
  h->name = copy;
  condition_wake_all(&changed);
  lock_give(&lock);
  return true;
}

bool take_over(uint64_t number, handed_entry* entry, wchar16* name) {
  lock_take(&lock);
  handover* h = &run.handovers[number];
  while (!h->handed && !h->settled && !run.failed) {
    condition_wait(&changed, &lock);
  }
  bool handed = h->handed && !run.failed;
  if (handed) {
    *entry = h->entry;
    memcpy(name, h->name, (h->entry.name_units + 1) * sizeof(wchar16));
  }
  lock_give(&lock);
  return handed;
}

void settle(uint64_t number) {
  lock_take(&lock);
  run.handovers[number].settled = true;
  condition_wake_all(&changed);
  lock_give(&lock);
}
