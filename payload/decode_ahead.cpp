// Decoding ahead on a second thread; see decode_ahead.h.
//
// The ring: `count` results, oldest at `head`, the oldest being the window the
// reader holds while it copies from it. The thread writes only into windows beyond
// them, and a window is given back (head advances) only when the reader takes the
// next result. Indices and results change under the lock; the window bytes are
// written before their result is published and read after it was taken.
#include "payload/decode_ahead.h"

#include <stdlib.h>

#include "payload/format.h"
#include "payload/threads.h"

static thread_lock guard = THREAD_LOCK_INIT;
static thread_condition result_ready = THREAD_CONDITION_INIT;  // the reader waits for a result
static thread_condition window_free = THREAD_CONDITION_INIT;   // the thread waits for a window

static void decode_ahead(void*);
static thread_start decoder_start = {decode_ahead, nullptr};

static struct {
  thread_handle thread;
  ZSTD_DStream* stream;
  ZSTD_inBuffer* input;
  unsigned char* memory;  // decode_ahead_windows windows of payload_window_size
  decoded_window results[decode_ahead_windows];
  int head;
  int count;
  bool holding;   // the reader holds the window at head
  bool finished;  // the thread made its last call
  bool stopping;  // decode_ahead_stop asks the thread to end
} ring;

// Makes calls while windows are free, until the last call or a stop.
static void decode_ahead(void*) {
  lock_take(&guard);
  for (;;) {
    while (!ring.stopping && ring.count == decode_ahead_windows) {
      condition_wait(&window_free, &guard);
    }
    if (ring.stopping) {
      break;
    }
    int slot = (ring.head + ring.count) % decode_ahead_windows;
    lock_give(&guard);

    unsigned char* window = ring.memory + static_cast<size_t>(slot) * payload_window_size;
    ZSTD_outBuffer output = {window, static_cast<size_t>(payload_window_size), 0};
    size_t code = ZSTD_decompressStream(ring.stream, &output, ring.input);
    decoded_window result = {window, output.pos, ring.input->pos, ZSTD_isError(code) != 0};
    // The reader asks again after this call only while input is left or the
    // call filled its window; an error ends everything.
    bool last = result.failed ||
                (result.input_pos >= ring.input->size && result.fill != payload_window_size);

    lock_take(&guard);
    ring.results[slot] = result;
    ring.count++;
    condition_wake_one(&result_ready);
    if (last) {
      ring.finished = true;
      break;
    }
  }
  lock_give(&guard);
}

bool decode_ahead_start(ZSTD_DStream* stream, ZSTD_inBuffer* input) {
  ring.memory = static_cast<unsigned char*>(malloc(decode_ahead_windows * payload_window_size));
  if (ring.memory == nullptr) {
    return false;
  }
  ring.stream = stream;
  ring.input = input;
  ring.head = 0;
  ring.count = 0;
  ring.holding = false;
  ring.finished = false;
  ring.stopping = false;
  if (!thread_begin(&ring.thread, &decoder_start)) {
    free(ring.memory);
    ring.memory = nullptr;
    return false;
  }
  return true;
}

void decode_ahead_next(decoded_window* result) {
  lock_take(&guard);
  if (ring.holding) {
    ring.head = (ring.head + 1) % decode_ahead_windows;
    ring.count--;
    ring.holding = false;
    condition_wake_one(&window_free);
  }
  while (ring.count == 0 && !ring.finished) {
    condition_wait(&result_ready, &guard);
  }
  if (ring.count == 0) {
    // Asked past the last call: cannot happen while the reader and the thread
    // agree on when calls end, and reads as a stream that gives nothing more.
    lock_give(&guard);
    decoded_window none = {nullptr, 0, ring.input->size, true};
    *result = none;
    return;
  }
  *result = ring.results[ring.head];
  ring.holding = true;
  lock_give(&guard);
}

void decode_ahead_stop() {
  lock_take(&guard);
  ring.stopping = true;
  condition_wake_one(&window_free);
  lock_give(&guard);
  thread_join(ring.thread);
  free(ring.memory);
  ring.memory = nullptr;
}
