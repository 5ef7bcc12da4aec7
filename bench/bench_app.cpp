// No-op main library for the launcher benchmark: run_code returns at once,
// after one line on standard output with what only the child can see: the
// time of the call, its own and its parent's creation times (all FILETIME
// ticks of the system clock, the clock the benchmark driver also reads) and
// its memory counters at that moment, and the parent's working set and private
// bytes at that moment (what a task manager shows for the launcher while the
// application runs; in cache mode the parent is the process itself). The parent
// is the launcher instance named in KAPRIX_ONEFILE_PARENT. A second line when its process ends
// gives the time of that end.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>

namespace {

unsigned long long ticks(const FILETIME& t) {
  return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

unsigned long long creation_ticks(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return ticks(created);
}

void write_out(const char* line, int len) {
  DWORD put = 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE)
    WriteFile(out, line, static_cast<DWORD>(len), &put, nullptr);
}

}  // namespace

// The end of the application's process, whichever process that is: with it
// the driver tells a run's own work from what its launcher does afterwards
// (in temp mode the parent's deletion of the folder).
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_DETACH) {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    char line[64];
    int len = snprintf(line, sizeof line, "bench_app detached=%llu\n", ticks(now));
    write_out(line, len);
  }
  return TRUE;
}

extern "C" __declspec(dllexport) int run_code(int, wchar_t**) {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const unsigned long long called = ticks(now);
  const unsigned long long self_created = creation_ticks(GetCurrentProcess());

  unsigned long long parent_created = 0;
  PROCESS_MEMORY_COUNTERS_EX parent_mem = {};
  parent_mem.cb = sizeof parent_mem;
  wchar_t parent_text[32];
  DWORD n = GetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", parent_text, 32);
  if (n > 0 && n < 32) {
    DWORD id = static_cast<DWORD>(wcstoul(parent_text, nullptr, 10));
    HANDLE parent = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (parent != nullptr) {
      parent_created = creation_ticks(parent);
      GetProcessMemoryInfo(parent, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&parent_mem),
                           sizeof parent_mem);
      CloseHandle(parent);
    }
  }

  PROCESS_MEMORY_COUNTERS_EX mem = {};
  mem.cb = sizeof mem;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem),
                       sizeof mem);

  char line[512];
  int len = snprintf(line, sizeof line,
                     "bench_app called=%llu self_created=%llu parent_created=%llu "
                     "child_ws=%llu child_peak_ws=%llu child_private=%llu child_peak_pagefile=%llu "
                     "parent_ws=%llu parent_private=%llu\n",
                     called, self_created, parent_created,
                     static_cast<unsigned long long>(mem.WorkingSetSize),
                     static_cast<unsigned long long>(mem.PeakWorkingSetSize),
                     static_cast<unsigned long long>(mem.PrivateUsage),
                     static_cast<unsigned long long>(mem.PeakPagefileUsage),
                     static_cast<unsigned long long>(parent_mem.WorkingSetSize),
                     static_cast<unsigned long long>(parent_mem.PrivateUsage));
  write_out(line, len);
  return 0;
}
