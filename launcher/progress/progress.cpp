// The watch over a long unpacking; see progress.h.
//
// The threads that write the files call progress_tick through
// unpack_progress_hook; once past the delay it decides, once, and hands over
// to the window or the line, each of which then runs on a thread of its own.
#include "launcher/progress/progress.h"

#include <windows.h>

#include "base/report/report_end.h"
#include "base/system/interactive.h"
#include "launcher/progress/progress_line.h"
#include "launcher/progress/progress_position.h"
#include "launcher/progress/progress_window.h"
#include "unpack/write/unpack_state.h"

static volatile ULONGLONG watch_began = 0;
static volatile LONG decided = 0;

// Called by the writing threads; decides once, when the delay has passed.
static void progress_tick() {
  ULONGLONG now = GetTickCount64();
  if (watch_began == 0) {
    watch_began = now;
    return;
  }
  if (now - watch_began < progress_delay_milliseconds || InterlockedExchange(&decided, 1) != 0) {
    return;
  }
  unpack_progress_hook = nullptr;
  if (own_image_is_windowed()) {
    progress_window_open(now - watch_began);
  } else {
    progress_line_open(now - watch_began);
  }
}

void progress_watch_unpacking(unsigned long long input_size) {
  progress_position_begin(input_size);
  unpack_progress_hook = progress_tick;
  // An error box must not show beside the window; an error line must not go
  // on from the end of the progress line.
  if (own_image_is_windowed()) {
    report_hook_before_box = progress_window_close;
  } else {
    report_hook_before_line = progress_line_close;
    progress_line_watch_console();
  }
}

void progress_unpacked() {
  progress_line_close();
}

void progress_child_started() {
  progress_window_child_started();
}
