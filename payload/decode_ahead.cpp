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

#ifdef _WIN32
#include <windows.h>
#include <process.h>

typedef SRWLOCK ring_lock;
typedef CONDITION_VARIABLE ring_condition;
typedef HANDLE ring_thread;
#define RING_LOCK_INIT SRWLOCK_INIT
#define RING_CONDITION_INIT CONDITION_VARIABLE_INIT

static void lock(ring_lock* l) {
  AcquireSRWLockExclusive(l);
}
static void unlock(ring_lock* l) {
  ReleaseSRWLockExclusive(l);
}
static void wait(ring_condition* c, ring_lock* l) {
  SleepConditionVariableSRW(c, l, INFINITE, 0);
}
static void wake(ring_condition* c) {
  WakeConditionVariable(c);
}
static unsigned __stdcall decoder_thread(void*);
static bool start_thread(ring_thread* thread) {
  // _beginthreadex rather than CreateThread: the thread calls into the C runtime
  // (the library allocates its frame buffers with malloc).
  uintptr_t handle = _beginthreadex(nullptr, 0, decoder_thread, nullptr, 0, nullptr);
  *thread = reinterpret_cast<HANDLE>(handle);
  return handle != 0;
}
static void join_thread(ring_thread thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
#else
#include <pthread.h>

typedef pthread_mutex_t ring_lock;
typedef pthread_cond_t ring_condition;
typedef pthread_t ring_thread;
#define RING_LOCK_INIT PTHREAD_MUTEX_INITIALIZER
#define RING_CONDITION_INIT PTHREAD_COND_INITIALIZER

static void lock(ring_lock* l) {
  pthread_mutex_lock(l);
}
static void unlock(ring_lock* l) {
  pthread_mutex_unlock(l);
}
static void wait(ring_condition* c, ring_lock* l) {
  pthread_cond_wait(c, l);
}
static void wake(ring_condition* c) {
  pthread_cond_signal(c);
}
static void* decoder_thread(void*);
static bool start_thread(ring_thread* thread) {
  return pthread_create(thread, nullptr, decoder_thread, nullptr) == 0;
}
static void join_thread(ring_thread thread) {
  pthread_join(thread, nullptr);
}
#endif

static ring_lock guard = RING_LOCK_INIT;
static ring_condition result_ready = RING_CONDITION_INIT;  // the reader waits for a result
static ring_condition window_free = RING_CONDITION_INIT;   // the thread waits for a window

static struct {
  ring_thread thread;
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
static void decode_ahead() {
  lock(&guard);
  for (;;) {
    while (!ring.stopping && ring.count == decode_ahead_windows) {
      wait(&window_free, &guard);
    }
    if (ring.stopping) {
      break;
    }
    int slot = (ring.head + ring.count) % decode_ahead_windows;
    unlock(&guard);

    unsigned char* window = ring.memory + static_cast<size_t>(slot) * payload_window_size;
    ZSTD_outBuffer output = {window, static_cast<size_t>(payload_window_size), 0};
    size_t code = ZSTD_decompressStream(ring.stream, &output, ring.input);
    decoded_window result = {window, output.pos, ring.input->pos, ZSTD_isError(code) != 0};
    // The reader asks again after this call only while input is left or the
    // call filled its window; an error ends everything.
    bool last = result.failed ||
                (result.input_pos >= ring.input->size && result.fill != payload_window_size);

    lock(&guard);
    ring.results[slot] = result;
    ring.count++;
    wake(&result_ready);
    if (last) {
      ring.finished = true;
      break;
    }
  }
  unlock(&guard);
}

#ifdef _WIN32
static unsigned __stdcall decoder_thread(void*) {
  decode_ahead();
  return 0;
}
#else
static void* decoder_thread(void*) {
  decode_ahead();
  return nullptr;
}
#endif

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
  if (!start_thread(&ring.thread)) {
    free(ring.memory);
    ring.memory = nullptr;
    return false;
  }
  return true;
}

void decode_ahead_next(decoded_window* result) {
  lock(&guard);
  if (ring.holding) {
    ring.head = (ring.head + 1) % decode_ahead_windows;
    ring.count--;
    ring.holding = false;
    wake(&window_free);
  }
  while (ring.count == 0 && !ring.finished) {
    wait(&result_ready, &guard);
  }
  if (ring.count == 0) {
    // Asked past the last call: cannot happen while the reader and the thread
    // agree on when calls end, and reads as a stream that gives nothing more.
    unlock(&guard);
    decoded_window none = {nullptr, 0, ring.input->size, true};
    *result = none;
    return;
  }
  *result = ring.results[ring.head];
  ring.holding = true;
  unlock(&guard);
}

void decode_ahead_stop() {
  lock(&guard);
  ring.stopping = true;
  wake(&window_free);
  unlock(&guard);
  join_thread(ring.thread);
  free(ring.memory);
  ring.memory = nullptr;
}
