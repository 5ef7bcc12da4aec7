// Main library with a load-time import of dep_lib.dll; prints
// "dep_value=42" and returns the code of --exit=N (default 0).
#include <windows.h>

#include <cstdio>

#include "app_common.h"

using namespace app_common;

extern "C" __declspec(dllimport) int dep_value(void);

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
  char text[64];
  snprintf(text, sizeof text, "dep_value=%d\n", dep_value());
  write_ascii(out(), text);
  unsigned long code = 0;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* rest = NULL;
    if (has_prefix(argv[i], L"--exit=", &rest) && !parse_u32(rest, &code)) return 121;
  }
  return static_cast<int>(code);
}
