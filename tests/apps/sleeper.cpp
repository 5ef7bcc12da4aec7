// A windowless program that only sleeps for the milliseconds given as its
// first argument: the process an application leaves behind, holding whatever
// handles it inherited until it ends. GUI subsystem, so starting it never
// creates a console.
//
//   sleeper MS
//   sleeper --gone PID MS   waits up to MS for process PID to end: exit 0 once
//                           it has (or never was), 1 while it still runs. A
//                           script outside Wine learns so when the handles a
//                           process held are closed.
#include <windows.h>

#include <cwchar>

#include "app_common.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (__argc == 4 && wcscmp(__wargv[1], L"--gone") == 0) {
    unsigned long id = 0, wait = 0;
    if (!app_common::parse_u32(__wargv[2], &id) || !app_common::parse_u32(__wargv[3], &wait))
      return 121;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == NULL) return 0;
    DWORD result = WaitForSingleObject(process, wait);
    CloseHandle(process);
    return result == WAIT_OBJECT_0 ? 0 : 1;
  }
  unsigned long ms = 0;
  if (__argc < 2 || !app_common::parse_u32(__wargv[1], &ms)) return 121;
  Sleep(ms);
  return 0;
}
