// A GUI-subsystem program that starts itself once and waits for that copy,
// as the launcher does, with nothing else: the relaunch floor. The copy is
// told apart by an environment variable, inherits handles and environment
// (its standard handles given as the launcher gives them), and its exit code
// is passed on.
//
// For the benchmark's phases both copies print, once their work is done, when
// they entered wWinMain, and the parent when both processes were created and
// when the copy ended (FILETIME ticks of the system clock).
#include <windows.h>

#include <stdio.h>

namespace {

unsigned long long now_ticks() {
  FILETIME t;
  GetSystemTimePreciseAsFileTime(&t);
  return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

unsigned long long ticks(const FILETIME& t) {
  return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

void print_line(const char* line, int length, DWORD handle = STD_OUTPUT_HANDLE) {
  HANDLE out = GetStdHandle(handle);
  DWORD put = 0;
  if (length > 0 && out != nullptr && out != INVALID_HANDLE_VALUE)
    WriteFile(out, line, static_cast<DWORD>(length), &put, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const unsigned long long entry = now_ticks();
  char line[512];
  wchar_t mark[8];
  if (GetEnvironmentVariableW(L"BENCH_RELAUNCH_CHILD", mark, 8) > 0) {
    print_line(line, snprintf(line, sizeof line, "relaunch_child_entry=%llu\n", entry));
    return 0;
  }
  SetEnvironmentVariableW(L"BENCH_RELAUNCH_CHILD", L"1");

  wchar_t path[4096];
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  if (n == 0 || n >= 4096) {
    print_line(line, snprintf(line, sizeof line, "bench_relaunch: no module path\n"),
               STD_ERROR_HANDLE);
    return 2;
  }
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(path, GetCommandLineW(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    // Said, so that a failed round in the benchmark's log tells why.
    DWORD error = GetLastError();
    print_line(line,
               snprintf(line, sizeof line, "bench_relaunch: CreateProcessW failed (%lu)\n", error),
               STD_ERROR_HANDLE);
    return 2;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 2;
  GetExitCodeProcess(pi.hProcess, &code);
  FILETIME created, exited, kernel, user, own_created;
  GetProcessTimes(pi.hProcess, &created, &exited, &kernel, &user);
  GetProcessTimes(GetCurrentProcess(), &own_created, &kernel, &kernel, &user);
  CloseHandle(pi.hProcess);
  print_line(line, snprintf(line, sizeof line,
                            "relaunch_parent_created=%llu relaunch_parent_entry=%llu "
                            "relaunch_child_created=%llu relaunch_child_exited=%llu\n",
                            ticks(own_created), entry, ticks(created), ticks(exited)));
  return static_cast<int>(code);
}
