// The trace a user or a support person asks for with KAPRIX_ONEFILE_TRACE:
// what the launcher does and why, line by line, with times, in both roles.
//
//   kaprix 14:03:22.123 +41.234ms parent 280 role: parent: KAPRIX_ONEFILE_PARENT is not set
//
// Fields: the local time of day, the milliseconds since this process was
// created, the role ("start" until it is decided, then "parent", "child" or
// "cache"), the process id, the topic and what happened. Each line goes out
// in one write (lines longer than the buffer in several), under a lock, so
// the threads of one process never mix their lines; the two processes of a
// run append to the same file.
//
// Off, a trace point costs one test of trace_enabled: TRACE evaluates its
// arguments only when the trace is on. Tracing keeps the thread's last error
// as it was, so a trace point may stand between a failed call and the
// GetLastError that reads its error.
#pragma once

#include "base/wide.h"

extern bool trace_enabled;

// Reads KAPRIX_ONEFILE_TRACE (see base/ui_rules.h) and opens where the lines
// go: standard error when it leads somewhere, else
// "%TEMP%\kaprix-trace-<parent id>.txt", or the file the variable names. A
// file that cannot be opened leaves the trace off. Once, at entry.
void trace_begin();

// True when the trace goes to standard error: the lines are to be read there,
// so nothing else is drawn on it meanwhile (the console launcher's progress
// line).
bool trace_on_standard_error();

// The role shown from now on; a static text.
void trace_set_role(const char* role);

// One line under topic (a static text); format as in base/trace/trace_format.h.
void trace_line(const char* topic, const char* format, ...);

#define TRACE(topic, ...)             \
  do {                                \
    if (trace_enabled) {              \
      trace_line(topic, __VA_ARGS__); \
    }                                 \
  } while (0)
