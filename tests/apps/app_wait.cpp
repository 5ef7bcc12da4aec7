// Main library for the tests that act on a running application from outside
// (links made inside the unpacked folder, console events through a
// pseudo-terminal, the end of the session, a parent killed while its child
// runs). It tells the test when it is ready and then waits to be told to end.
//
//   --log=PATH       appends one line per event to PATH: "ready <pid> <folder
//                    of this DLL>", "ctrl <event>", "grandchild <pid>",
//                    "parent killed", "ending <code>"
//   --until=PATH     waits until PATH exists (checked every 20 ms), at most --ms
//   --ms=N           the longest wait in milliseconds (default 60000)
//   --ctrl=ignore    Ctrl+C and Ctrl+Break are handled: logged, the run goes on
//   --ctrl=exit:N    Ctrl+C and Ctrl+Break end the process at once with N
//   --hold=EXE       starts EXE with the argument --ms (so it sleeps that long),
//                    inheriting this process's handles, and does not wait for it
//   --kill-parent    ends the launcher's parent instance (the process named by
//                    KAPRIX_ONEFILE_PARENT) with code 99, as Task Manager would
//   --desktop        makes a hidden window and destroys it again before it is
//                    ready: the session's desktop is then up (Wine starts it on
//                    the first window), so the launcher's own window is quick
//   --exit=N         the value returned (all 32 bits)
//   --load-ms=N      sleeps N ms while the library is being loaded (in DllMain,
//                    read from the command line): run_code begins that much
//                    later, as with an application whose DLLs load slowly
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "app_common.h"

using namespace app_common;

namespace {

const wchar_t* log_path = NULL;
unsigned long ctrl_exit_code = 0;
bool ctrl_exits = false;

void log_line(const std::string& line) {
  if (log_path == NULL) return;
  HANDLE h = CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_ALWAYS, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  write_bytes(h, text.data(), text.size());
  CloseHandle(h);
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  log_line("ctrl " + std::to_string(event));
  if (ctrl_exits) ExitProcess(ctrl_exit_code);
  return TRUE;
}

// own_directory() in UTF-8, for the log.
std::string own_directory_utf8() {
  std::wstring dir = own_directory();
  int bytes = WideCharToMultiByte(CP_UTF8, 0, dir.c_str(), -1, NULL, 0, NULL, NULL);
  std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, dir.c_str(), -1, &out[0], bytes, NULL, NULL);
  if (!out.empty()) out.pop_back();  // the zero
  return out;
}

bool start_grandchild(const wchar_t* exe, unsigned long ms) {
  std::wstring line = L"\"" + std::wstring(exe) + L"\" " + std::to_wstring(ms);
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(exe, &line[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi))
    return false;
  log_line("grandchild " + std::to_string(pi.dwProcessId));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

bool kill_parent() {
  wchar_t value[64];
  DWORD n = GetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", value, 64);
  if (n == 0 || n >= 64) return false;
  HANDLE parent = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, wcstoul(value, NULL, 10));
  if (parent == NULL) return false;
  bool killed = TerminateProcess(parent, 99) && WaitForSingleObject(parent, 10000) == WAIT_OBJECT_0;
  CloseHandle(parent);
  if (killed) log_line("parent killed");
  return killed;
}

}  // namespace

// --load-ms=N anywhere on the command line; 0 without it.
static unsigned long load_delay() {
  const wchar_t* at = wcsstr(GetCommandLineW(), L"--load-ms=");
  unsigned long ms = 0;
  if (at == NULL) return 0;
  for (at += 10; *at >= L'0' && *at <= L'9'; at++)
    ms = ms * 10 + static_cast<unsigned long>(*at - L'0');
  return ms;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Sleep(load_delay());
  return TRUE;
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
  const wchar_t* until = NULL;
  const wchar_t* hold = NULL;
  bool ignore_ctrl = false;
  bool kill = false;
  bool desktop = false;
  unsigned long ms = 60000, code = 0;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* rest = NULL;
    if (has_prefix(argv[i], L"--log=", &rest)) {
      log_path = rest;
    } else if (has_prefix(argv[i], L"--until=", &rest)) {
      until = rest;
    } else if (has_prefix(argv[i], L"--ms=", &rest)) {
      if (!parse_u32(rest, &ms)) return 121;
    } else if (wcscmp(argv[i], L"--ctrl=ignore") == 0) {
      ignore_ctrl = true;
    } else if (has_prefix(argv[i], L"--ctrl=exit:", &rest)) {
      if (!parse_u32(rest, &ctrl_exit_code)) return 121;
      ctrl_exits = true;
    } else if (has_prefix(argv[i], L"--hold=", &rest)) {
      hold = rest;
    } else if (wcscmp(argv[i], L"--kill-parent") == 0) {
      kill = true;
    } else if (wcscmp(argv[i], L"--desktop") == 0) {
      desktop = true;
    } else if (has_prefix(argv[i], L"--exit=", &rest)) {
      if (!parse_u32(rest, &code)) return 121;
    }
  }
  if ((ignore_ctrl || ctrl_exits) && !SetConsoleCtrlHandler(on_console_event, TRUE)) return 122;
  if (hold != NULL && !start_grandchild(hold, ms)) return 123;
  if (kill && !kill_parent()) return 124;
  if (desktop) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
    if (window == NULL) return 125;
    DestroyWindow(window);
  }
  log_line("ready " + std::to_string(GetCurrentProcessId()) + " " + own_directory_utf8());
  for (DWORD waited = 0; until != NULL && waited < ms; waited += 20) {
    if (GetFileAttributesW(until) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(20);
  }
  log_line("ending " + std::to_string(code));
  return static_cast<int>(code);
}
