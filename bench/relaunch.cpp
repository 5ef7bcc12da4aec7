// A GUI-subsystem program that starts itself once and waits for that copy,
// as the launcher does, with nothing else: the relaunch floor. The copy is
// told apart by an environment variable, inherits handles and environment,
// and its exit code is passed on.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t mark[8];
  if (GetEnvironmentVariableW(L"BENCH_RELAUNCH_CHILD", mark, 8) > 0) return 0;
  SetEnvironmentVariableW(L"BENCH_RELAUNCH_CHILD", L"1");

  wchar_t path[4096];
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  if (n == 0 || n >= 4096) return 2;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(path, GetCommandLineW(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi))
    return 2;
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 2;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
