// Stopping the parent's unpacking; see unpack_stop.h.
#include "unpack/write/unpack_stop.h"

#include <windows.h>
#include <stdint.h>

#include "base/trace/trace.h"
#include "unpack/write/unpack_state.h"

static volatile LONG stop_asked = 0;
static const DWORD settle_step_milliseconds = 10;

void unpack_stop_point() {
  if (stop_asked == 0) {
    return;
  }
  // The process is being ended by whoever asked; nothing here holds a file.
  for (;;) {
    Sleep(INFINITE);
  }
}

void unpack_stop_and_settle() {
  InterlockedExchange(&stop_asked, 1);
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
