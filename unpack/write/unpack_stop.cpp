// Stopping the parent's unpacking; see unpack_stop.h.
#include "unpack/write/unpack_stop.h"

#include <windows.h>
#include <stdint.h>

#include "base/trace/trace.h"
#include "unpack/write/unpack_state.h"

// Idle, writing, or asked to stop (for good: the process is being ended).
static const LONG writers_idle = 0;
static const LONG writers_writing = 1;
static const LONG writers_stopping = 2;
static volatile LONG writers_state = writers_idle;
static const DWORD settle_step_milliseconds = 10;

void unpack_writers_begin() {
  InterlockedCompareExchange(&writers_state, writers_writing, writers_idle);
}

void unpack_writers_end() {
  InterlockedCompareExchange(&writers_state, writers_idle, writers_writing);
}

void unpack_stop_point() {
  if (writers_state != writers_stopping) {
    return;
  }
  // The process is being ended by whoever asked; nothing here holds a file.
  for (;;) {
    Sleep(INFINITE);
  }
}

void unpack_stop_and_settle() {
  if (InterlockedCompareExchange(&writers_state, writers_stopping, writers_writing) !=
      writers_writing) {
    return;
  }
  uint64_t last = unpack_bytes_written;
  DWORD quiet = 0;
  DWORD waited = 0;
  while (quiet < unpack_settle_quiet_milliseconds && waited < unpack_settle_most_milliseconds) {
    Sleep(settle_step_milliseconds);
    waited += settle_step_milliseconds;
    uint64_t now = unpack_bytes_written;
    if (now == last) {
      quiet += settle_step_milliseconds;
    } else {
      quiet = 0;
      last = now;
    }
  }
  TRACE("unpack", "stop asked: %s after %lu ms",
        quiet >= unpack_settle_quiet_milliseconds ? "nothing more written" : "still writing",
        waited);
}
