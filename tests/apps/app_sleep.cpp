// Main library that stays busy for a while: sleeps the milliseconds given as
// the first plain number among its arguments (or --ms=N), for tests of
// timeouts, console events and cleanup while the application runs. Writes
// "sleeping N" before and "slept N" after, and returns --exit=N (default 0).
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "app_common.h"

using namespace app_common;

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
  unsigned long ms = 0;
  unsigned long code = 0;
  bool have_ms = false;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* rest = NULL;
    unsigned long value = 0;
    if (has_prefix(argv[i], L"--ms=", &rest)) {
      if (!parse_u32(rest, &ms)) return 121;
      have_ms = true;
    } else if (has_prefix(argv[i], L"--exit=", &rest)) {
      if (!parse_u32(rest, &code)) return 121;
    } else if (!have_ms && argv[i][0] != L'-' && parse_u32(argv[i], &value)) {
      ms = value;
      have_ms = true;
    }
  }
  char text[64];
  snprintf(text, sizeof text, "sleeping %lu\n", ms);
  write_ascii(out(), text);
  Sleep(ms);
  snprintf(text, sizeof text, "slept %lu\n", ms);
  write_ascii(out(), text);
  return static_cast<int>(code);
}
