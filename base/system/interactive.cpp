// What a person can see of this process; see interactive.h.
#include "base/system/interactive.h"

#include <windows.h>

#include "base/system_library.h"

// Null means the process was given no such handle and INVALID_HANDLE_VALUE means GetStdHandle
// failed; either way the stream leads nowhere.
bool standard_stream_leads_somewhere(unsigned long which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  // A closed or never valid handle value: the type is unknown and the call
  // fails. A valid handle of a kind the system does not name succeeds.
  SetLastError(NO_ERROR);
  // GetFileType sets the last error only when it fails, so the error cleared just before separates
  // a failed call from a valid handle whose type is simply unknown.
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

const char* standard_stream_kind(unsigned long which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return "none";
  }
  // This is the same test as in standard_stream_leads_somewhere, so "other" here matches a true
  // there and "invalid" matches a false.
  SetLastError(NO_ERROR);
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return "console";
    case FILE_TYPE_DISK:
      return "file";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return GetLastError() == NO_ERROR ? "other" : "invalid";
  }
}

bool standard_stream_is_console(unsigned long which) {
  DWORD mode = 0;
  // Only a console handle accepts GetConsoleMode, so the nonzero result is the whole test.
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

unsigned standard_console_columns(unsigned long which) {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  // dwSize.X is the width of the screen buffer, not of the visible window. A width of zero or less
  // is treated like a failed read and gives 0.
  if (!GetConsoleScreenBufferInfo(GetStdHandle(which), &info) || info.dwSize.X <= 0) {
    return 0;
  }
  return static_cast<unsigned>(info.dwSize.X);
}

bool own_image_is_windowed() {
  // The module handle of the process's own image is its base address, where the DOS header sits.
  // e_lfanew is the offset from that base to the NT headers.
  const unsigned char* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const IMAGE_NT_HEADERS* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

typedef HWINSTA(WINAPI* window_station_function)();
typedef BOOL(WINAPI* object_information_function)(HANDLE, int, PVOID, DWORD, LPDWORD);

bool window_station_is_interactive() {
  // Both functions come through system_function so that user32 is loaded only when this is asked.
  // If either is missing, or the flags query fails, the answer is false.
  window_station_function process_window_station = reinterpret_cast<window_station_function>(
      system_function(L"user32.dll", "GetProcessWindowStation"));
  object_information_function object_information = reinterpret_cast<object_information_function>(
      system_function(L"user32.dll", "GetUserObjectInformationW"));
  if (process_window_station == nullptr || object_information == nullptr) {
    return false;
  }
  HWINSTA station = process_window_station();
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  if (station == nullptr ||
      !object_information(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return false;
  }
  // WSF_VISIBLE marks the window station that has visible display surfaces.
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}
