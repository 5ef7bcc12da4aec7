// Main library of a command-line tool that waits for Ctrl+C: writes
// "press Ctrl+C", then returns 42 once its own console handler has seen
// CTRL_C_EVENT, or 7 when none came within 60 seconds. Shows that the
// console launcher shares its console with the application.
#include <windows.h>

#include "app_common.h"

using namespace app_common;

namespace {

HANDLE interrupted = NULL;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  SetEvent(interrupted);
  return TRUE;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int, wchar_t**) {
  interrupted = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (interrupted == NULL || !SetConsoleCtrlHandler(on_console_event, TRUE)) return 121;
  write_ascii(out(), "press Ctrl+C\n");
  if (WaitForSingleObject(interrupted, 60000) != WAIT_OBJECT_0) {
    write_ascii(out(), "no Ctrl+C came\n");
    return 7;
  }
  write_ascii(out(), "Ctrl+C reached the application\n");
  return 42;
}
