// Planning the frames of an archive; see frame_plan.h.
#include "payload/frames/frame_plan.h"

static void cut(frame_plan* plan, uint64_t entry, uint64_t entry_offset) {
  plan->frame_begin = plan->position;
  plan->begin(plan->context, plan->position, entry, entry_offset);
}

void frame_plan_start(frame_plan* plan, uint64_t frame_size, bool first_name_alone,
                      void (*begin)(void*, uint64_t, uint64_t, uint64_t), void* context) {
  plan->frame_size = frame_size < frame_plan_min_size ? frame_plan_min_size : frame_size;
  plan->first_name_alone = first_name_alone;
  plan->position = 0;
  plan->frame_begin = 0;
  plan->entries = 0;
  plan->begin = begin;
  plan->context = context;
  cut(plan, 0, 0);
}

void frame_plan_entry(frame_plan* plan, uint64_t name_bytes, uint64_t size) {
  uint64_t entry = plan->entries++;
  uint64_t offset = 0;  // into the entry: where what is left of it begins
  uint64_t rest = name_bytes + 8 + size;
  if (entry == 0 && plan->first_name_alone) {
    plan->position += name_bytes;
    offset = name_bytes;
    rest -= name_bytes;
    cut(plan, 0, offset);
  } else if (plan->position > plan->frame_begin &&
             rest > plan->frame_size - (plan->position - plan->frame_begin)) {
    cut(plan, entry, 0);
  }
  // Frames of the frame size inside an entry longer than the room left; the
  // name and size field always lie in the first piece (frame_plan_min_size).
  while (rest > plan->frame_size - (plan->position - plan->frame_begin)) {
    uint64_t piece = plan->frame_size - (plan->position - plan->frame_begin);
    plan->position += piece;
    offset += piece;
    rest -= piece;
    cut(plan, entry, offset);
  }
  plan->position += rest;
}

void frame_plan_finish(frame_plan* plan) {
  plan->position += 2;
}
