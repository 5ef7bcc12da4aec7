// Unpacking indexed frames on several threads; see frame_unpack.h. Each thread
// takes the next frame and walks it (frame_walk.h); what the threads share is in
// frame_handover.h.
#include "payload/frames/frame_unpack.h"

#include <stdlib.h>
#include <zstd.h>

#include "payload/format.h"
#include "payload/frames/frame_handover.h"
#include "payload/frames/frame_walk.h"
#include "payload/threads.h"

int frame_unpack_threads_used = 0;

namespace {

struct thread_worker {
  frame_worker walker;
  thread_start start;
  thread_handle thread;
  bool running;
};

thread_worker workers[frame_unpack_max_threads];
const frame_index* run_index = nullptr;
const frame_unpack_sink* run_sink = nullptr;

void work(void* argument) {
  frame_worker* worker = &static_cast<thread_worker*>(argument)->walker;
  uint64_t number = 0;
  while (take_next_frame(&number)) {
    if (!walk_frame(worker, run_index, run_sink, number)) {
      fail_unpacking();
      return;
    }
  }
}

bool make_worker(thread_worker* worker) {
  worker->walker.stream = ZSTD_createDStream();
  worker->walker.window = static_cast<unsigned char*>(malloc(payload_window_size));
  worker->running = false;
  worker->start.function = work;
  worker->start.argument = worker;
  return worker->walker.stream != nullptr && worker->walker.window != nullptr;
}

void free_worker(thread_worker* worker) {
  ZSTD_freeDStream(worker->walker.stream);
  free(worker->walker.window);
  worker->walker.stream = nullptr;
  worker->walker.window = nullptr;
}

}  // namespace

bool unpack_indexed_frames(const frame_index* index, int threads, const frame_unpack_sink* sink) {
  frame_unpack_threads_used = 0;
  run_index = index;
  run_sink = sink;
  if (!handovers_begin(index->count)) {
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
    ok = !unpacking_failed();
  }
  for (int i = 0; i < made; i++) {
    free_worker(&workers[i]);
  }
  handovers_end();
  return ok;
}
