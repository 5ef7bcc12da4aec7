// The unpacking's position; see progress_position.h.
#include "launcher/progress/progress_position.h"

#include "payload/reader.h"
#include "unpack/write/unpack_state.h"

static unsigned long long watched_input_size = 0;

void progress_position_begin(unsigned long long input_size) {
  watched_input_size = input_size;
}

void progress_position(unsigned long long* done, unsigned long long* whole) {
  // Read once each: the writing threads move them on meanwhile.
  unsigned long long expected = unpack_bytes_expected;
  if (expected != 0) {
    *whole = expected;
    *done = unpack_bytes_written;
  } else {
    *whole = watched_input_size;
    *done = payload_input_consumed;
  }
  if (*whole != 0 && *done > *whole) {
    *done = *whole;
  }
}
