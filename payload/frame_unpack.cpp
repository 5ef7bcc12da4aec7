// Unpacking indexed frames on several threads; see frame_unpack.h.
//
// Threads take frames in order, so a frame that waits for the entry handed over
// by the frame before it waits only for a frame already taken by a thread that is
// running it, and frame 0 never waits: no thread can wait on one that waits on it.
// What frames hand over lives in one record per frame, written and read under the
// lock; everything else a thread touches is its own.
#include "payload/frame_unpack.h"

#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include "payload/format.h"
#include "payload/reader.h"
#include "payload/threads.h"

int frame_unpack_threads_used = 0;

// What frame j leaves for frame j + 1 when it ends inside an entry.
struct frame_handover {
  bool settled;  // frame j has ended, with or without handing an entry over
  bool handed;   // the fields below hold the entry that goes on
  bool size_known;
  uint64_t entry;
  uint64_t record_start;  // archive offset of the entry's name
  uint64_t size;
  uint64_t name_units;
  wchar16* name;  // allocated: the units and a zero unit
};

struct frame_worker {
  ZSTD_DStream* stream;
  unsigned char* window;  // payload_window_size bytes
  thread_start start;
  thread_handle thread;
  bool running;
  // The name of the entry being read, or handed over.
  wchar16 name[entry_name_capacity];
  uint64_t name_units;
};

enum walk_phase { phase_name, phase_size, phase_content, phase_done };

// One frame's walk through the archive.
struct frame_walk {
  uint64_t number;
  indexed_frame frame;
  walk_phase phase;
  uint64_t position;      // archive offset of the next byte
  uint64_t entry;         // the entry being read
  uint64_t record_start;  // archive offset of its name
  bool odd;               // the first byte of a name unit is in low
  unsigned char low;
  unsigned char size_bytes[8];
  int size_fill;
  uint64_t size;
  uint64_t content_left;
  void* file;
  bool open;
  bool handed;  // this frame has handed its last entry over
};

static thread_lock run_lock = THREAD_LOCK_INIT;
static thread_condition run_changed = THREAD_CONDITION_INIT;

static struct {
  const frame_index* index;
  const frame_unpack_sink* sink;
  frame_handover* handovers;
  uint64_t next_frame;
  bool failed;  // written under the lock, also read without it to stop early
} run;

static frame_worker workers[frame_unpack_max_threads];

static bool stopping() {
  return __atomic_load_n(&run.failed, __ATOMIC_RELAXED);
}

static void fail_run() {
  lock_take(&run_lock);
  __atomic_store_n(&run.failed, true, __ATOMIC_RELAXED);
  condition_wake_all(&run_changed);
  lock_give(&run_lock);
}

// The entry being read goes on past this frame's end: the next frame takes it
// from here. Its file is made already when the size is known.
static bool hand_over(frame_worker* worker, frame_walk* walk, bool size_known) {
  size_t units = static_cast<size_t>(worker->name_units);
  wchar16* name = static_cast<wchar16*>(malloc((units + 1) * sizeof(wchar16)));
  if (name == nullptr) {
    return false;
  }
  memcpy(name, worker->name, (units + 1) * sizeof(wchar16));
  lock_take(&run_lock);
  frame_handover* handover = &run.handovers[walk->number];
  handover->handed = true;
  handover->size_known = size_known;
  handover->entry = walk->entry;
  handover->record_start = walk->record_start;
  handover->size = walk->size;
  handover->name_units = units;
  handover->name = name;
  condition_wake_all(&run_changed);
  lock_give(&run_lock);
  walk->handed = true;
  return true;
}

// Waits for what frame `number` hands over; false when it ends without handing
// anything over, or the run fails. The name lands in worker->name.
static bool take_over(uint64_t number, frame_worker* worker, frame_handover* taken) {
  lock_take(&run_lock);
  frame_handover* handover = &run.handovers[number];
  while (!handover->handed && !handover->settled && !run.failed) {
    condition_wait(&run_changed, &run_lock);
  }
  bool handed = handover->handed && !run.failed;
  if (handed) {
    *taken = *handover;
    memcpy(worker->name, handover->name, (handover->name_units + 1) * sizeof(wchar16));
    worker->name_units = handover->name_units;
  }
  lock_give(&run_lock);
  return handed;
}

static void settle(uint64_t number) {
  lock_take(&run_lock);
  run.handovers[number].settled = true;
  condition_wake_all(&run_changed);
  lock_give(&run_lock);
}

static uint64_t name_bytes(const frame_worker* worker) {
  return 2 * (worker->name_units + 1);
}

static void end_entry(frame_worker* worker, frame_walk* walk) {
  run.sink->close(run.sink->context, walk->file);
  walk->open = false;
  walk->entry++;
  walk->phase = phase_name;
  walk->record_start = walk->position;
  worker->name_units = 0;
}

// The size is read: the file is made, and handed over when the content goes on
// past this frame.
static bool begin_content(frame_worker* worker, frame_walk* walk) {
  uint64_t size = 0;
  for (int i = 7; i >= 0; i--) {
    size = (size << 8) | walk->size_bytes[i];
  }
  // Content past the archive's end cannot be: the index gave the end.
  if (size > run.index->archive_size - walk->position) {
    return false;
  }
  walk->size = size;
  walk->content_left = size;
  // A window can hold many small entries: a failure elsewhere stops this
  // thread before its next file, not only at its next window.
  if (stopping()) {
    return false;
  }
  if (!run.sink->open(run.sink->context, walk->entry, worker->name, size, 0, false, &walk->file)) {
    fail_run();  // at once: the other threads stop before their next file
    return false;
  }
  walk->open = true;
  walk->phase = phase_content;
  if (size > walk->frame.archive_end - walk->position && !hand_over(worker, walk, true)) {
    return false;
  }
  if (size == 0) {
    end_entry(worker, walk);
  }
  return true;
}

// One name unit's second byte was read.
static bool name_unit(frame_worker* worker, frame_walk* walk, wchar16 unit) {
  if (unit == 0 && worker->name_units == 0) {
    // The terminator: it ends the archive, so it lies in the last frame and ends
    // where the index says the archive ends.
    if (walk->number + 1 != run.index->count || walk->position != run.index->archive_size) {
      return false;
    }
    walk->phase = phase_done;
    return true;
  }
  if (unit == 0) {
    worker->name[worker->name_units] = 0;
    if (!entry_name_stays_inside(worker->name)) {
      return false;
    }
    walk->phase = phase_size;
    walk->size_fill = 0;
    // A frame that ends right after a name (the first name's frame) hands the
    // name over; the size follows in the next frame.
    return walk->position != walk->frame.archive_end || hand_over(worker, walk, false);
  }
  if (worker->name_units == entry_name_max_units) {
    return false;
  }
  worker->name[worker->name_units++] = unit;
  return true;
}

// Takes decoded archive bytes through names, sizes and contents.
static bool consume(frame_worker* worker, frame_walk* walk, const unsigned char* bytes,
                    uint64_t count) {
  while (count > 0) {
    switch (walk->phase) {
      case phase_name: {
        unsigned char byte = *bytes++;
        count--;
        walk->position++;
        if (!walk->odd) {
          walk->low = byte;
          walk->odd = true;
          break;
        }
        walk->odd = false;
        if (!name_unit(worker, walk, static_cast<wchar16>(walk->low | (byte << 8)))) {
          return false;
        }
        break;
      }
      case phase_size: {
        uint64_t want = 8 - static_cast<uint64_t>(walk->size_fill);
        uint64_t take = count < want ? count : want;
        memcpy(walk->size_bytes + walk->size_fill, bytes, static_cast<size_t>(take));
        walk->size_fill += static_cast<int>(take);
        bytes += take;
        count -= take;
        walk->position += take;
        if (walk->size_fill == 8 && !begin_content(worker, walk)) {
          return false;
        }
        break;
      }
      case phase_content: {
        uint64_t take = count < walk->content_left ? count : walk->content_left;
        if (!run.sink->write(run.sink->context, walk->file, bytes, take)) {
          fail_run();
          return false;
        }
        bytes += take;
        count -= take;
        walk->position += take;
        walk->content_left -= take;
        if (walk->content_left == 0) {
          end_entry(worker, walk);
        }
        break;
      }
      case phase_done:
        return false;
    }
  }
  return true;
}

// Where the frame begins: at a name, or inside the entry the frame before hands
// over (right after its name, or inside its content).
static bool begin_frame(frame_worker* worker, frame_walk* walk) {
  const indexed_frame& frame = walk->frame;
  walk->position = frame.archive_offset;
  walk->entry = frame.entry;
  walk->phase = phase_name;
  walk->record_start = frame.archive_offset;
  worker->name_units = 0;
  if (frame.entry_offset == 0) {
    return true;
  }
  frame_handover taken;
  if (walk->number == 0 || !take_over(walk->number - 1, worker, &taken) ||
      taken.entry != frame.entry || taken.record_start > frame.archive_offset ||
      frame.archive_offset - taken.record_start != frame.entry_offset) {
    return false;
  }
  walk->record_start = taken.record_start;
  uint64_t header = name_bytes(worker);
  if (frame.entry_offset == header) {
    walk->phase = phase_size;
    walk->size_fill = 0;
    return true;
  }
  if (!taken.size_known || frame.entry_offset < header + 8 ||
      frame.entry_offset - header - 8 >= taken.size) {
    return false;
  }
  uint64_t offset = frame.entry_offset - header - 8;
  walk->size = taken.size;
  walk->content_left = taken.size - offset;
  if (!run.sink->open(run.sink->context, walk->entry, worker->name, taken.size, offset, true,
                      &walk->file)) {
    return false;
  }
  walk->open = true;
  walk->phase = phase_content;
  return walk->content_left <= frame.archive_end - walk->position || hand_over(worker, walk, true);
}

// The frame's whole stream, exactly its compressed bytes, exactly its archive
// bytes.
static bool decode_frame(frame_worker* worker, frame_walk* walk) {
  const indexed_frame& frame = walk->frame;
  ZSTD_DCtx_reset(worker->stream, ZSTD_reset_session_only);
  ZSTD_inBuffer input = {run.index->resource + frame.offset,
                         static_cast<size_t>(frame.end - frame.offset), 0};
  for (;;) {
    if (stopping()) {
      return false;
    }
    ZSTD_outBuffer output = {worker->window, static_cast<size_t>(payload_window_size), 0};
    size_t result = ZSTD_decompressStream(worker->stream, &output, &input);
    if (ZSTD_isError(result) || output.pos > frame.archive_end - walk->position ||
        !consume(worker, walk, worker->window, output.pos)) {
      return false;
    }
    if (result == 0) {
      // The frame's end, all of it handed out; nothing may follow in its bytes.
      return input.pos == input.size && walk->position == frame.archive_end;
    }
    if (input.pos == input.size && output.pos < output.size) {
      return false;  // cut short: the stream wants bytes the frame does not have
    }
  }
}

// The archive stands where the next frame's record says it begins.
static bool frame_ends_right(const frame_walk* walk) {
  if (walk->number + 1 == run.index->count) {
    return walk->phase == phase_done;
  }
  indexed_frame next;
  frame_index_get(run.index, walk->number + 1, &next);
  if (walk->phase == phase_done || (walk->phase == phase_name && walk->odd) ||
      (walk->phase == phase_size && walk->size_fill != 0) || walk->entry != next.entry ||
      walk->position - walk->record_start != next.entry_offset) {
    return false;
  }
  // Inside an entry (or right after its name) the entry has been handed over.
  return next.entry_offset == 0 || walk->handed;
}

static bool unpack_frame(frame_worker* worker, uint64_t number) {
  frame_walk walk;
  memset(&walk, 0, sizeof walk);
  walk.number = number;
  frame_index_get(run.index, number, &walk.frame);
  bool ok = begin_frame(worker, &walk) && decode_frame(worker, &walk) && frame_ends_right(&walk);
  if (walk.open) {
    run.sink->close(run.sink->context, walk.file);
  }
  settle(number);
  return ok;
}

static void work(void* argument) {
  frame_worker* worker = static_cast<frame_worker*>(argument);
  for (;;) {
    lock_take(&run_lock);
    bool done = run.failed || run.next_frame >= run.index->count;
    uint64_t number = run.next_frame;
    if (!done) {
      run.next_frame++;
    }
    lock_give(&run_lock);
    if (done) {
      return;
    }
    if (!unpack_frame(worker, number)) {
      fail_run();
      return;
    }
  }
}

static bool make_worker(frame_worker* worker) {
  worker->stream = ZSTD_createDStream();
  worker->window = static_cast<unsigned char*>(malloc(payload_window_size));
  worker->running = false;
  worker->start.function = work;
  worker->start.argument = worker;
  return worker->stream != nullptr && worker->window != nullptr;
}

static void free_worker(frame_worker* worker) {
  ZSTD_freeDStream(worker->stream);
  free(worker->window);
  worker->stream = nullptr;
  worker->window = nullptr;
}

bool unpack_indexed_frames(const frame_index* index, int threads, const frame_unpack_sink* sink) {
  frame_unpack_threads_used = 0;
  run.index = index;
  run.sink = sink;
  run.next_frame = 0;
  run.failed = false;
  run.handovers = static_cast<frame_handover*>(calloc(index->count, sizeof(frame_handover)));
  if (run.handovers == nullptr) {
    return false;
  }
  if (threads > frame_unpack_max_threads) {
    threads = frame_unpack_max_threads;
  }
  if (static_cast<uint64_t>(threads) > index->count) {
    threads = static_cast<int>(index->count);
  }
  if (threads < 1) {
    threads = 1;
  }
  // Each thread's stream and window first; a thread that cannot have them does
  // not take part. Without the calling thread's there is nothing to do.
  int made = 0;
  while (made < threads && make_worker(&workers[made])) {
    made++;
  }
  if (made < threads) {
    free_worker(&workers[made]);
  }
  bool ok = made > 0;
  if (ok) {
    for (int i = 1; i < made; i++) {
      workers[i].running = thread_begin(&workers[i].thread, &workers[i].start);
    }
    work(&workers[0]);
    for (int i = 1; i < made; i++) {
      if (workers[i].running) {
        thread_join(workers[i].thread);
        frame_unpack_threads_used++;
      }
    }
    frame_unpack_threads_used++;
    ok = !run.failed;
  }
  for (int i = 0; i < made; i++) {
    free_worker(&workers[i]);
  }
  for (uint64_t i = 0; i < index->count; i++) {
    free(run.handovers[i].name);
  }
  free(run.handovers);
  run.handovers = nullptr;
  return ok;
}
