// Main library for end-to-end tests of the launcher: reports what the
// application receives (its arguments, the launcher's five variables, the
// folder it was loaded from) as UTF-8 lines on standard output, and returns
// the exit code asked for, all 32 bits of it.
//
//   argc=N
//   [argv0]            one line per argument, in brackets
//   NAME=[value]       or "NAME unset", for the five KAPRIX_ variables
//   DLL_DIRECTORY=[folder of this DLL]
// Options among the arguments: --exit=N (decimal, negative or 0x hex),
// --env=NAME (one more variable line), --cwd (CWD=[...] line),
// --err=TEXT (TEXT and a line feed on standard error), --list (one line
// "FILE=[relative name] size=N fnv=HEX" per file under DLL_DIRECTORY, so the
// unpacked tree can be compared), --modules ("MODULE name loaded" or "... not
// loaded" for shell32.dll, user32.dll and advapi32.dll: what the process holds
// when run_code begins), --stdin (STDIN=[...] with every byte read from
// standard input up to its end), --image (IMAGE=[...], the full path of this
// process's image as the system has it: for a program entry, the path that the
// shell and the firewall know the program by).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "app_common.h"

using namespace app_common;

namespace {

void value_line(const wchar_t* name, const wchar_t* value) {
  write_wide(out(), name);
  write_ascii(out(), "=[");
  write_wide(out(), value);
  write_ascii(out(), "]\n");
}

void variable_line(const wchar_t* name) {
  static wchar_t value[32768];
  DWORD n = GetEnvironmentVariableW(name, value, 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    write_wide(out(), name);
    write_ascii(out(), " unset\n");
  } else if (n < 32768) {
    value_line(name, value);
  } else {
    write_wide(out(), name);
    write_ascii(out(), " too long\n");
  }
}

// The main library's folder, known once own_directory_line has run.
std::wstring dll_directory;

// FNV-1a 64 of a file's bytes; false if it cannot be read.
bool file_hash(const wchar_t* path, unsigned long long* size, unsigned long long* hash) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return false;
  static unsigned char buffer[65536];
  *size = 0;
  *hash = 14695981039346656037ULL;
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, NULL) && got > 0) {
    for (DWORD i = 0; i < got; ++i) {
      *hash ^= buffer[i];
      *hash *= 1099511628211ULL;
    }
    *size += got;
  }
  CloseHandle(h);
  return true;
}

// Every file below this DLL's folder. Folders are kept on a list rather than
// visited by recursion: a payload may nest them 511 levels deep. A folder's
// relative name is empty for the top, else "a\b" without a trailing backslash.
void list_files() {
  std::vector<std::wstring> pending(1);
  while (!pending.empty()) {
    std::wstring relative = pending.back();
    pending.pop_back();
    std::wstring folder = relative.empty() ? dll_directory : dll_directory + L"\\" + relative;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring rel = relative.empty() ? name : relative + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(rel);
        continue;
      }
      unsigned long long size = 0, hash = 0;
      if (!file_hash((folder + L"\\" + name).c_str(), &size, &hash)) continue;
      write_ascii(out(), "FILE=[");
      write_wide(out(), rel.c_str());
      char text[80];
      snprintf(text, sizeof text, "] size=%llu fnv=%016llx\n", size, hash);
      write_ascii(out(), text);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
}

void own_directory_line() {
  dll_directory = own_directory();
  if (dll_directory.empty()) return;
  value_line(L"DLL_DIRECTORY", dll_directory.c_str());
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
  unsigned long code = 0;
  char count[32];
  snprintf(count, sizeof count, "argc=%d\n", argc);
  write_ascii(out(), count);
  for (int i = 0; i < argc; ++i) {
    write_ascii(out(), "[");
    write_wide(out(), argv[i]);
    write_ascii(out(), "]\n");
  }
  variable_line(L"KAPRIX_ONEFILE_PARENT");
  variable_line(L"KAPRIX_ONEFILE_START");
  variable_line(L"KAPRIX_ONEFILE_DIRECTORY");
  variable_line(L"KAPRIX_ONEFILE_EXECUTABLE");
  variable_line(L"KAPRIX_ORIGINAL_ARGV0");
  own_directory_line();
  for (int i = 1; i < argc; ++i) {
    const wchar_t* rest = NULL;
    if (has_prefix(argv[i], L"--exit=", &rest)) {
      if (!parse_u32(rest, &code)) {
        write_ascii(err(), "app_echo: bad --exit value\n");
        return 121;
      }
    } else if (has_prefix(argv[i], L"--env=", &rest)) {
      variable_line(rest);
    } else if (wcscmp(argv[i], L"--cwd") == 0) {
      static wchar_t dir[32768];
      DWORD n = GetCurrentDirectoryW(32768, dir);
      if (n > 0 && n < 32768) value_line(L"CWD", dir);
    } else if (wcscmp(argv[i], L"--list") == 0) {
      list_files();
    } else if (wcscmp(argv[i], L"--image") == 0) {
      static wchar_t image[32768];
      DWORD n = 32768;
      if (QueryFullProcessImageNameW(GetCurrentProcess(), 0, image, &n))
        value_line(L"IMAGE", image);
    } else if (wcscmp(argv[i], L"--modules") == 0) {
      for (const wchar_t* module : {L"shell32.dll", L"user32.dll", L"advapi32.dll"}) {
        write_ascii(out(), "MODULE ");
        write_wide(out(), module);
        write_ascii(out(), GetModuleHandleW(module) != NULL ? " loaded\n" : " not loaded\n");
      }
    } else if (wcscmp(argv[i], L"--stdin") == 0) {
      std::string bytes;
      char chunk[4096];
      DWORD got = 0;
      while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &got, NULL) && got > 0)
        bytes.append(chunk, got);
      write_ascii(out(), "STDIN=[");
      write_bytes(out(), bytes.data(), bytes.size());
      write_ascii(out(), "]\n");
    } else if (has_prefix(argv[i], L"--err=", &rest)) {
      write_wide(err(), rest);
      write_ascii(err(), "\n");
    }
  }
  return static_cast<int>(code);
}
