// Main library for the fault tests: tells the test which process runs it and then
// stays busy long enough to be interfered with.
//
//   --pid-file=PATH   writes this process's id to PATH (via PATH.tmp and a rename,
//                     so a reader never sees half a number)
//   --ms=N            sleeps N milliseconds before returning
//   --exit=N          returns N (all 32 bits; decimal, negative or 0x hex)
// Prints "PID=<id>" on standard output first.
#include <windows.h>

#include <cstdio>
#include <string>

#include "app_common.h"

using namespace app_common;

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
  unsigned long ms = 0;
  unsigned long code = 0;
  const wchar_t* pid_file = NULL;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* rest = NULL;
    if (has_prefix(argv[i], L"--pid-file=", &rest)) {
      pid_file = rest;
    } else if (has_prefix(argv[i], L"--ms=", &rest)) {
      if (!parse_u32(rest, &ms)) return 121;
    } else if (has_prefix(argv[i], L"--exit=", &rest)) {
      if (!parse_u32(rest, &code)) return 121;
    }
  }
  char text[64];
  snprintf(text, sizeof text, "PID=%lu\n", GetCurrentProcessId());
  write_ascii(out(), text);
  if (pid_file != NULL) {
    std::wstring temporary = std::wstring(pid_file) + L".tmp";
    HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return 122;
    snprintf(text, sizeof text, "%lu", GetCurrentProcessId());
    write_ascii(h, text);
    CloseHandle(h);
    if (!MoveFileExW(temporary.c_str(), pid_file, MOVEFILE_REPLACE_EXISTING)) return 123;
  }
  Sleep(ms);
  return static_cast<int>(code);
}
