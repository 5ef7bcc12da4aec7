// Main library of the demo application: what a packaged application sees
// once the launcher has unpacked it and called run_code in the child.
//
// It prints its arguments, the launcher's five variables, the folder it runs
// from (the unpacked application folder) and the files in it, reads a line of
// a data file that travelled in the package, loads a plug-in library from a
// subfolder and prints what the plug-in says, reports how long the start
// took, and ends with the exit code asked for by --exit=N (default 0).
//
// Output is UTF-8 written with WriteFile to the standard output handle: the
// process is a GUI-subsystem child with no console of its own, so the C
// runtime's streams may not be connected, but the inherited handle is. When
// there is no handle at all (a double click in Explorer), the text is shown
// in a message box instead.
#include <windows.h>

#include <stdio.h>

namespace {

// The longest path the system handles, in UTF-16 units with the terminator.
const DWORD path_capacity = 32768;

HANDLE output = NULL;
bool output_usable = false;

// Copy of everything printed, for the message box; cut short when full.
char shown[16384];
size_t shown_used = 0;
bool shown_cut = false;

void put_bytes(const char* bytes, size_t size) {
  if (size <= sizeof shown - 1 - shown_used) {
    memcpy(shown + shown_used, bytes, size);
    shown_used += size;
  } else {
    shown_cut = true;
  }
  if (!output_usable) return;
  while (size > 0) {
    DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(output, bytes, chunk, &written, NULL) || written == 0) {
      // A closed pipe or full disk: stop writing, keep running.
      output_usable = false;
      return;
    }
    bytes += written;
    size -= written;
  }
}

void put(const char* text) {
  put_bytes(text, strlen(text));
}

// UTF-16 to UTF-8 in pieces; a piece never ends between the two halves of a
// surrogate pair, so pairs are converted whole. Unpaired halves become U+FFFD.
void put_wide(const wchar_t* text) {
  size_t length = wcslen(text);
  while (length > 0) {
    size_t piece = length > 1024 ? 1024 : length;
    if (piece < length && text[piece - 1] >= 0xD800 && text[piece - 1] <= 0xDBFF) --piece;
    char bytes[1024 * 3];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(piece), bytes, sizeof bytes,
                                NULL, NULL);
    if (n > 0) put_bytes(bytes, static_cast<size_t>(n));
    text += piece;
    length -= piece;
  }
}

void put_number(const char* format, unsigned long long value) {
  char text[64];
  snprintf(text, sizeof text, format, value);
  put(text);
}

// Copies TEXT to the end of BUFFER (CAPACITY units with the terminator).
// False, with BUFFER unchanged, when it does not fit.
bool append(wchar_t* buffer, size_t capacity, const wchar_t* text) {
  size_t used = wcslen(buffer);
  size_t more = wcslen(text);
  if (more >= capacity - used) return false;
  memcpy(buffer + used, text, (more + 1) * sizeof(wchar_t));
  return true;
}

void put_variable(const char* name, const wchar_t* wide_name) {
  static wchar_t value[path_capacity];
  DWORD n = GetEnvironmentVariableW(wide_name, value, path_capacity);
  DWORD error = GetLastError();
  put(name);
  put(": ");
  if (n == 0 && error == ERROR_ENVVAR_NOT_FOUND) {
    put("(not set)\n");
  } else if (n >= path_capacity) {
    put("(too long)\n");
  } else {
    put_wide(value);
    put("\n");
  }
}

// The folder this library was loaded from: the launcher's target directory.
bool find_own_folder(wchar_t* folder, DWORD capacity) {
  HMODULE self = NULL;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&find_own_folder), &self)) {
    return false;
  }
  DWORD n = GetModuleFileNameW(self, folder, capacity);
  // A result equal to the capacity means the path was cut.
  if (n == 0 || n >= capacity) return false;
  wchar_t* slash = wcsrchr(folder, L'\\');
  if (slash == NULL) return false;
  *slash = 0;
  return true;
}

// FOLDER\RELATIVE into PATH; false when it does not fit.
bool join(wchar_t* path, size_t capacity, const wchar_t* folder, const wchar_t* relative) {
  path[0] = 0;
  return append(path, capacity, folder) && append(path, capacity, L"\\") &&
         append(path, capacity, relative);
}

// Lists every file below FOLDER (kept in PATH, which is restored on return)
// with its name relative to the application folder, whose length is BASE.
void list_files(wchar_t* path, size_t capacity, size_t base) {
  size_t end = wcslen(path);
  if (!append(path, capacity, L"\\*")) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path, &found);
  path[end] = 0;
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    if (!append(path, capacity, L"\\") || !append(path, capacity, found.cFileName)) {
      path[end] = 0;
      put("  (a name too long to list)\n");
      continue;
    }
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      list_files(path, capacity, base);
    } else {
      put("  ");
      put_wide(path + base + 1);
      unsigned long long size =
          (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      put_number(" (%llu bytes)\n", size);
    }
    path[end] = 0;
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Reads at most CAPACITY - 1 bytes of a small file into TEXT, zero-terminated.
bool read_small_file(const wchar_t* path, char* text, DWORD capacity) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  BOOL ok = ReadFile(file, text, capacity - 1, &got, NULL);
  CloseHandle(file);
  if (!ok) return false;
  text[got] = 0;
  return true;
}

// Cuts TEXT at its first line end.
void first_line(char* text) {
  for (char* p = text; *p; ++p) {
    if (*p == '\r' || *p == '\n') {
      *p = 0;
      return;
    }
  }
}

// The value of "KEY=..." in an INI-style text, as UTF-16; false if absent.
bool ini_value(const char* text, const char* key, wchar_t* value, int capacity) {
  size_t key_length = strlen(key);
  for (const char* line = text; *line;) {
    const char* end = line;
    while (*end && *end != '\r' && *end != '\n') ++end;
    if (static_cast<size_t>(end - line) > key_length && strncmp(line, key, key_length) == 0 &&
        line[key_length] == '=') {
      const char* start = line + key_length + 1;
      int length = static_cast<int>(end - start);
      int n = MultiByteToWideChar(CP_UTF8, 0, start, length, value, capacity - 1);
      if (n <= 0 && length > 0) return false;
      value[n] = 0;
      return true;
    }
    line = *end ? end + 1 : end;
  }
  return false;
}

bool parse_exit_code(const wchar_t* text, unsigned long* code) {
  unsigned long long value = 0;
  if (text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    const wchar_t* p = text + 2;
    if (*p == 0) return false;
    for (int digits = 0; *p; ++p, ++digits) {
      int d;
      if (*p >= L'0' && *p <= L'9')
        d = *p - L'0';
      else if (*p >= L'a' && *p <= L'f')
        d = *p - L'a' + 10;
      else if (*p >= L'A' && *p <= L'F')
        d = *p - L'A' + 10;
      else
        return false;
      if (digits == 8) return false;
      value = value * 16 + static_cast<unsigned>(d);
    }
    *code = static_cast<unsigned long>(value);
    return true;
  }
  bool negative = text[0] == L'-';
  const wchar_t* p = negative ? text + 1 : text;
  if (*p == 0) return false;
  for (; *p; ++p) {
    if (*p < L'0' || *p > L'9') return false;
    value = value * 10 + static_cast<unsigned>(*p - L'0');
    if (value > (negative ? 0x80000000ull : 0xFFFFFFFFull)) return false;
  }
  *code = static_cast<unsigned long>(negative ? (0x100000000ull - value) & 0xFFFFFFFFull : value);
  return true;
}

unsigned long long filetime_count(const FILETIME& time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The current time as a FILETIME count, to the microsecond where the
// system has the precise clock (Windows 8 and later).
unsigned long long now_count() {
  typedef void(WINAPI * precise_clock)(LPFILETIME);
  FILETIME now;
  FARPROC found =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime");
  if (found != NULL) {
    reinterpret_cast<precise_clock>(reinterpret_cast<void*>(found))(&now);
  } else {
    GetSystemTimeAsFileTime(&now);
  }
  return filetime_count(now);
}

bool parse_count(const wchar_t* text, unsigned long long* value) {
  if (*text == 0) return false;
  unsigned long long v = 0;
  for (const wchar_t* p = text; *p; ++p) {
    if (*p < L'0' || *p > L'9' || v > 0xFFFFFFFFFFFFFFFFull / 10 - 9) return false;
    v = v * 10 + static_cast<unsigned>(*p - L'0');
  }
  *value = v;
  return true;
}

void put_milliseconds(const char* what, unsigned long long from, unsigned long long to) {
  char text[160];
  if (to >= from) {
    snprintf(text, sizeof text, "%s: %.1f ms\n", what, static_cast<double>(to - from) / 10000.0);
  } else {
    snprintf(text, sizeof text, "%s: (clock went back)\n", what);
  }
  put(text);
}

// How long the start took: from the creation of the launcher's first
// process (the parent) and from the start time the parent recorded in
// KAPRIX_ONEFILE_START, both to the moment run_code began.
void put_start_times(unsigned long long entered) {
  static wchar_t value[64];
  unsigned long long start = 0;
  DWORD n = GetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", value, 64);
  unsigned long long parent_id = 0;
  if (n > 0 && n < 64 && parse_count(value, &parent_id) && parent_id <= 0xFFFFFFFFull) {
    HANDLE parent =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(parent_id));
    FILETIME created, exited, kernel, user;
    if (parent != NULL) {
      if (GetProcessTimes(parent, &created, &exited, &kernel, &user)) {
        put_milliseconds("time from launcher process start to run_code", filetime_count(created),
                         entered);
      }
      CloseHandle(parent);
    }
  }
  n = GetEnvironmentVariableW(L"KAPRIX_ONEFILE_START", value, 64);
  if (n > 0 && n < 64 && parse_count(value, &start)) {
    put_milliseconds("time from KAPRIX_ONEFILE_START to run_code", start, entered);
  }
}

typedef int (*greeting_function)(const wchar_t* who, wchar_t* buffer, int capacity);

// Loads plugins\greeting.dll by its full path inside the application folder.
// LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32: the
// plug-in's own dependencies are looked for only beside it and in the system
// folder, never in the current folder or along PATH, where someone else
// could have placed a library of the same name.
bool greet(const wchar_t* folder, const wchar_t* who) {
  static wchar_t path[path_capacity];
  if (!join(path, path_capacity, folder, L"plugins\\greeting.dll")) {
    put("plug-in: path too long\n");
    return false;
  }
  HMODULE plugin =
      LoadLibraryExW(path, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (plugin == NULL) {
    DWORD error = GetLastError();
    put("plug-in: cannot load ");
    put_wide(path);
    put_number(" (error %llu)\n", error);
    return false;
  }
  greeting_function make_greeting = reinterpret_cast<greeting_function>(
      reinterpret_cast<void*>(GetProcAddress(plugin, "make_greeting")));
  if (make_greeting == NULL) {
    put("plug-in: plugins\\greeting.dll has no make_greeting\n");
    return false;
  }
  static wchar_t text[512];
  if (make_greeting(who, text, 512) < 0) {
    put("plug-in: the greeting does not fit\n");
    return false;
  }
  put("plug-in plugins\\greeting.dll says: ");
  put_wide(text);
  put("\n");
  return true;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
  unsigned long long entered = now_count();
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  output_usable = output != NULL && output != INVALID_HANDLE_VALUE;
  bool failed = false;

  put("Kaprix demo application\n");
  put_number("arguments: %llu\n", static_cast<unsigned long long>(argc < 0 ? 0 : argc));
  unsigned long exit_code = 0;
  const wchar_t* who = NULL;
  for (int i = 0; i < argc; ++i) {
    put_number("  argv[%llu]: ", static_cast<unsigned long long>(i));
    put_wide(argv[i]);
    put("\n");
    if (i == 0) continue;
    if (wcsncmp(argv[i], L"--exit=", 7) == 0) {
      if (!parse_exit_code(argv[i] + 7, &exit_code)) {
        put("bad --exit value: give a 32-bit number, decimal or 0x hex\n");
        failed = true;
      }
    } else if (who == NULL) {
      who = argv[i];
    }
  }

  put_variable("KAPRIX_ONEFILE_PARENT", L"KAPRIX_ONEFILE_PARENT");
  put_variable("KAPRIX_ONEFILE_START", L"KAPRIX_ONEFILE_START");
  put_variable("KAPRIX_ONEFILE_DIRECTORY", L"KAPRIX_ONEFILE_DIRECTORY");
  put_variable("KAPRIX_ONEFILE_EXECUTABLE", L"KAPRIX_ONEFILE_EXECUTABLE");
  put_variable("KAPRIX_ORIGINAL_ARGV0", L"KAPRIX_ORIGINAL_ARGV0");

  static wchar_t folder[path_capacity];
  static wchar_t path[path_capacity];
  if (!find_own_folder(folder, path_capacity)) {
    put("application folder: unknown\n");
    failed = true;
  } else {
    put("application folder: ");
    put_wide(folder);
    put("\nfiles in it:\n");
    path[0] = 0;
    append(path, path_capacity, folder);
    list_files(path, path_capacity, wcslen(folder));

    static char text[4096];
    if (join(path, path_capacity, folder, L"README.txt") &&
        read_small_file(path, text, sizeof text)) {
      first_line(text);
      put("README.txt, first line: ");
      put(text);
      put("\n");
    } else {
      put("README.txt: cannot read it\n");
      failed = true;
    }

    // Without a name on the command line, the one in the settings file.
    static wchar_t setting[256];
    if (who == NULL && join(path, path_capacity, folder, L"data\\settings.ini") &&
        read_small_file(path, text, sizeof text) && ini_value(text, "who", setting, 256)) {
      who = setting;
    }
    if (!greet(folder, who)) failed = true;
  }

  put_start_times(entered);
  if (failed) {
    put("exit code: 1 (something above failed)\n");
    exit_code = 1;
  } else {
    put_number("exit code: %llu\n", exit_code);
  }

  if (output == NULL || output == INVALID_HANDLE_VALUE) {
    if (shown_cut && shown_used >= 3) memcpy(shown + shown_used - 3, "...", 3);
    shown[shown_used] = 0;
    static wchar_t message[sizeof shown];
    if (MultiByteToWideChar(CP_UTF8, 0, shown, -1, message, sizeof shown) > 0) {
      MessageBoxW(NULL, message, L"Kaprix demo", MB_OK | MB_ICONINFORMATION);
    }
  }
  return static_cast<int>(exit_code);
}
