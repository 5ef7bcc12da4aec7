// The console launcher's progress line; see progress_line.h.
//
// A thread of its own writes the line, so that the threads that unpack never
// wait for the console, and the line moves on while a large file is written.
// The console is written with WriteConsoleW: the product's name may hold any
// character, which the C runtime's stream would pass through the console's
// code page.
#include "launcher/progress/progress_line.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "base/startup.h"
#include "base/system/interactive.h"
#include "base/trace/trace.h"
#include "base/ui_rules.h"
#include "launcher/progress/progress_position.h"

// More than any line needs ("Unpacking", a product name of up to 127 units and
// the figures), counting the zero.
static const size_t line_capacity = 256;
static const DWORD update_milliseconds = 100;
// Where the console's width cannot be read.
static const unsigned assumed_columns = 80;

static HANDLE stop_event = nullptr;
static volatile HANDLE line_thread = nullptr;
// Set for good by a console event: a line opened after it (the writers may
// pass their half second while the event's handlers run) erases itself at once.
static volatile LONG line_refused = 0;

static void write_console(HANDLE console, const wchar16* text, size_t length) {
  DWORD written = 0;
  WriteConsoleW(console, text, static_cast<DWORD>(length), &written, nullptr);
}

static DWORD WINAPI line_main(void*) {
  HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  unsigned columns = standard_console_columns(STD_ERROR_HANDLE);
  if (columns == 0) {
    columns = assumed_columns;
  }
  wchar16 line[line_capacity];
  wchar16 shown_line[line_capacity];
  shown_line[0] = 0;
  // A carriage return, the line, blanks over what a longer line before left;
  // at the end a carriage return, blanks over it all and a carriage return.
  wchar16 out[line_capacity + 2];
  size_t shown = 0;  // the cells written to, at most line_capacity - 1
  for (;;) {
    unsigned long long done = 0;
    unsigned long long whole = 0;
    progress_position(&done, &whole);
    size_t length = progress_line_text(line, line_capacity, product_name, done, whole, columns);
    if (length > 0 && wcscmp(line, shown_line) != 0) {
      out[0] = L'\r';
      memcpy(out + 1, line, length * sizeof(wchar16));
      size_t count = 1 + length;
      while (count <= shown) {
        out[count++] = L' ';
      }
      write_console(console, out, count);
      memcpy(shown_line, line, (length + 1) * sizeof(wchar16));
      if (length > shown) {
        shown = length;
      }
    }
    if (WaitForSingleObject(stop_event, update_milliseconds) != WAIT_TIMEOUT) {
      break;
    }
  }
  if (shown > 0) {
    out[0] = L'\r';
    for (size_t i = 1; i <= shown; i++) {
      out[i] = L' ';
    }
    out[shown + 1] = L'\r';
    write_console(console, out, shown + 2);
  }
  return 0;
}

// Ctrl+C, Ctrl+Break or the console closed during the unpacking: the line goes
// first, then the handlers registered before this one (or the system's
// default) end the launcher as they would have.
static BOOL WINAPI line_console_handler(DWORD) {
  InterlockedExchange(&line_refused, 1);
  progress_line_close();
  return FALSE;
}

void progress_line_watch_console() {
  // Here, on the thread that starts the unpacking, not when the line opens: a
  // writing thread that registered it then would wait for the system's lock
  // of the handlers' list while a console event's handlers run, holding its
  // file open.
  SetConsoleCtrlHandler(line_console_handler, TRUE);
}

void progress_line_open(unsigned long long elapsed) {
  if (line_refused != 0) {
    TRACE("progress", "no line: a console event came first");
    return;
  }
  if (!standard_stream_is_console(STD_ERROR_HANDLE)) {
    TRACE("progress", "no line: standard error is not a console");
    return;
  }
  if (trace_on_standard_error()) {
    TRACE("progress", "no line: the trace writes to standard error");
    return;
  }
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_event == nullptr) {
    TRACE("progress", "no line: no event (error %lu)", GetLastError());
    return;
  }
  HANDLE thread = CreateThread(nullptr, 64 * 1024, line_main, nullptr,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    TRACE("progress", "no line: no thread (error %lu)", GetLastError());
    return;
  }
  TRACE("progress", "unpacking still runs after %llu ms: writing the line", elapsed);
  InterlockedExchangePointer(const_cast<PVOID*>(&line_thread), thread);
  // A launcher that stops at a limit ends without a line of its own; the
  // progress line goes all the same.
  atexit(progress_line_close);
  // A console event whose handler looked before the thread was published.
  if (line_refused != 0) {
    progress_line_close();
  }
}

void progress_line_close() {
  HANDLE thread = InterlockedExchangePointer(const_cast<PVOID*>(&line_thread), nullptr);
  if (thread == nullptr) {
    return;
  }
  SetEvent(stop_event);
  bool ended = WaitForSingleObject(thread, 2000) == WAIT_OBJECT_0;
  CloseHandle(thread);
  TRACE("progress", ended ? "line erased" : "the line's thread did not end within 2 s");
}
