// Main library for end-to-end tests of what an application may do with the
// launcher while it runs: start its own executable again, or leave a process
// behind that keeps one of the unpacked files open. Output lines (UTF-8):
//
//   ROLE=[first|second]        second when argv[1] is --second
//   DLL_DIRECTORY=[folder of this DLL]
//   EXECUTABLE=[KAPRIX_ONEFILE_EXECUTABLE as this copy sees it]
//   ONEFILE_DIRS=[a|b]         names of the onefile_* folders in the temporary folder
//   SECOND_EXIT=[N]            after --again, the second copy's exit code
//   HELPER=[pid]               after --hold, the id of the holding process
//
// Options:
//   --again                    start argv[0] (the executable's full path) with
//                              the argument --second (and --exit=N when given),
//                              same handles and environment, wait for it and
//                              return its code
//   --again-exe=PATH           with --again: start PATH instead of argv[0] (a
//                              program entry's argv[0] is the program itself)
//   --again-prefix=TEXT        with --again: put TEXT in front of the inherited
//                              KAPRIX_ONEFILE_PARENT first
//   --hold=NAME --helper=EXE --ms=N
//                              open NAME (relative to this DLL's folder) without
//                              delete sharing, start EXE N so that it inherits
//                              only that handle, and return at once: EXE keeps
//                              the file open for N ms after this process ended
//   --exit=N                   exit code when nothing else sets it
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "app_common.h"

using namespace app_common;

namespace {

void value_line(const char* name, const std::wstring& value) {
  write_ascii(out(), name);
  write_ascii(out(), "=[");
  write_wide(out(), value.c_str());
  write_ascii(out(), "]\n");
}

// The variable's value, empty when unset.
std::wstring variable(const wchar_t* name) {
  static wchar_t value[32768];
  DWORD n = GetEnvironmentVariableW(name, value, 32768);
  return std::wstring(value, n < 32768 ? n : 0);
}

// The folder the launcher unpacks into, as it finds it (TMP before TEMP).
std::wstring onefile_directories() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return L"<no temporary folder>";
  std::wstring names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((std::wstring(temp) + L"onefile_*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (!names.empty()) names += L"|";
    names += data.cFileName;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// Our copy of the standard handles must not reach the holding process, or
// whoever reads our output would wait for it as well.
void keep_standard_handles_private() {
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD id : ids) {
    HANDLE h = GetStdHandle(id);
    if (h != NULL && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
}

int start_again(const wchar_t* exe, const wchar_t* prefix, unsigned long exit_code) {
  if (prefix != NULL) {
    std::wstring changed = std::wstring(prefix) + variable(L"KAPRIX_ONEFILE_PARENT");
    SetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", changed.c_str());
  }
  std::wstring line = L"\"" + std::wstring(exe) + L"\" --second";
  if (exit_code != 0) line += L" --exit=" + std::to_wstring(exit_code);
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(exe, &line[0], NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
    char text[64];
    snprintf(text, sizeof text, "app_spawn: start failed %lu\n", GetLastError());
    write_ascii(err(), text);
    return 122;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  value_line("SECOND_EXIT", std::to_wstring(code));
  return static_cast<int>(code);
}

int start_holder(const std::wstring& file, const wchar_t* helper, unsigned long ms) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable,
                            OPEN_EXISTING, 0, NULL);
  if (held == INVALID_HANDLE_VALUE) {
    write_ascii(err(), "app_spawn: cannot open the file to hold\n");
    return 123;
  }
  keep_standard_handles_private();
  std::wstring line = L"\"" + std::wstring(helper) + L"\" " + std::to_wstring(ms);
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(helper, &line[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi)) {
    write_ascii(err(), "app_spawn: cannot start the helper\n");
    return 124;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  value_line("HELPER", std::to_wstring(pi.dwProcessId));
  return -1;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
  bool second = argc > 1 && wcscmp(argv[1], L"--second") == 0;
  std::wstring dir = own_directory();
  value_line("ROLE", second ? L"second" : L"first");
  value_line("DLL_DIRECTORY", dir);
  value_line("EXECUTABLE", variable(L"KAPRIX_ONEFILE_EXECUTABLE"));
  value_line("ONEFILE_DIRS", onefile_directories());

  bool again = false;
  const wchar_t* prefix = NULL;
  const wchar_t* again_exe = argv[0];
  const wchar_t* hold = NULL;
  const wchar_t* helper = NULL;
  unsigned long ms = 0, code = 0;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* rest = NULL;
    if (wcscmp(argv[i], L"--again") == 0)
      again = true;
    else if (has_prefix(argv[i], L"--again-prefix=", &rest))
      prefix = rest;
    else if (has_prefix(argv[i], L"--again-exe=", &rest))
      again_exe = rest;
    else if (has_prefix(argv[i], L"--hold=", &rest))
      hold = rest;
    else if (has_prefix(argv[i], L"--helper=", &rest))
      helper = rest;
    else if (has_prefix(argv[i], L"--ms=", &rest) && !parse_u32(rest, &ms))
      return 121;
    else if (has_prefix(argv[i], L"--exit=", &rest) && !parse_u32(rest, &code))
      return 121;
  }
  if (again) return start_again(again_exe, prefix, code);
  if (hold != NULL && helper != NULL) {
    int failed = start_holder(dir + L"\\" + hold, helper, ms);
    if (failed >= 0) return failed;
  }
  return static_cast<int>(code);
}
