// The traced launcher's stage marks (see base/trace/stage_trace.h): each mark reads the
// system clock, the one the benchmark driver and the main library read too, and the
// report prints every mark as "<role>_<name>=<FILETIME ticks>" on one line of
// standard output. The child reports after run_code has returned, so printing costs
// nothing on the way to it.
#include <windows.h>

#include <stdio.h>

#include "base/trace/stage_trace.h"

namespace {

const int mark_capacity = 32;
const char* mark_names[mark_capacity];
unsigned long long mark_ticks[mark_capacity];
int mark_count = 0;

}  // namespace

void stage_mark(const char* name) {
  if (mark_count >= mark_capacity) {
    return;
  }
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  mark_names[mark_count] = name;
  mark_ticks[mark_count] =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  mark_count++;
}

void stage_report(bool child) {
  char line[2048];
  int length = snprintf(line, sizeof line, "stage_trace");
  for (int i = 0; i < mark_count && length > 0 && length < static_cast<int>(sizeof line); i++) {
    length += snprintf(line + length, sizeof line - static_cast<size_t>(length), " %s_%s=%llu",
                       child ? "child" : "parent", mark_names[i], mark_ticks[i]);
  }
  if (length <= 0 || length >= static_cast<int>(sizeof line) - 1) {
    return;
  }
  line[length++] = '\n';
  DWORD written = 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    WriteFile(out, line, static_cast<DWORD>(length), &written, nullptr);
  }
}
