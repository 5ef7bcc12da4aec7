// A test program that reports how it was started and then does what its
// arguments ask, in order: print its command line, arguments, chosen
// variables, current directory and standard handles; write exact bytes or
// bulk data to either stream; copy its input; sleep; start a straggling copy
// of itself; end with a given 32-bit exit code. The runner and the launcher
// tests use it to check what reaches a process.
//
//   --cmdline            cmdline=[GetCommandLineW]
//   --args               argc=N and argv[i]=[...] per argument
//   --env=NAME           NAME=[value] or "NAME unset"
//   --env-all            env=[NAME=VALUE] per variable, in block order
//   --cwd                cwd=[current directory]
//   --handles            stdin=/stdout=/stderr= null|invalid|disk|char|pipe|unknown
//   --out=TEXT --err=TEXT  TEXT with \n \r \t \0 \\ \xHH escapes, as bytes
//   --out-bytes=N --err-bytes=N  N bytes of the pattern i % 251
//   --stdin-copy         standard input to standard output
//   --stdin-count        stdin_bytes=N
//   --sleep=MS           Sleep
//   --spawn-sleep=MS     start a copy of itself that sleeps MS with the same
//                        standard handles, and do not wait for it
//   --report=FILE        text from the options above goes to FILE instead
//   --exit=N             exit code (decimal, negative, or 0x hex); default 0
// Anything else is just an argument.
#include <windows.h>

#include <cwchar>

#include "app_common.h"

using namespace app_common;

namespace {

HANDLE report = NULL;

HANDLE text_sink() {
  return report ? report : out();
}

void line(const wchar_t* name, const wchar_t* value) {
  HANDLE h = text_sink();
  write_wide(h, name);
  write_ascii(h, "=[");
  write_wide(h, value);
  write_ascii(h, "]\n");
}

int hex_digit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Escaped text to bytes; characters above 0x7F become UTF-8.
void write_escaped(HANDLE h, const wchar_t* text) {
  for (const wchar_t* p = text; *p; ++p) {
    if (*p != L'\\' || p[1] == 0) {
      write_wide(h, p, 1);
      continue;
    }
    ++p;
    char c;
    switch (*p) {
      case L'n':
        c = '\n';
        break;
      case L'r':
        c = '\r';
        break;
      case L't':
        c = '\t';
        break;
      case L'0':
        c = '\0';
        break;
      case L'\\':
        c = '\\';
        break;
      case L'x': {
        int hi = hex_digit(p[1]);
        int lo = hi < 0 ? -1 : hex_digit(p[2]);
        if (lo < 0) {
          write_ascii(h, "\\x");
          continue;
        }
        c = static_cast<char>(hi * 16 + lo);
        p += 2;
        break;
      }
      default:
        write_ascii(h, "\\");
        write_wide(h, p, 1);
        continue;
    }
    write_bytes(h, &c, 1);
  }
}

void write_pattern(HANDLE h, unsigned long long count) {
  static char block[65536];
  unsigned long long at = 0;
  while (at < count) {
    size_t n = count - at > sizeof block ? sizeof block : static_cast<size_t>(count - at);
    for (size_t i = 0; i < n; ++i) block[i] = static_cast<char>((at + i) % 251);
    write_bytes(h, block, n);
    at += n;
  }
}

const wchar_t* handle_kind(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == NULL) return L"null";
  if (h == INVALID_HANDLE_VALUE) return L"invalid";
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
      return L"disk";
    case FILE_TYPE_CHAR:
      return L"char";
    case FILE_TYPE_PIPE:
      return L"pipe";
    default:
      return L"unknown";
  }
}

unsigned long long read_stdin(bool copy) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  unsigned long long total = 0;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, NULL) || got == 0) break;
    total += got;
    if (copy) write_bytes(out(), buffer, got);
  }
  return total;
}

void spawn_sleeper(const wchar_t* ms) {
  wchar_t self[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(NULL, self, sizeof self / sizeof self[0]);
  if (n == 0 || n >= sizeof self / sizeof self[0]) return;
  wchar_t command_line[MAX_PATH * 4 + 64];
  if (_snwprintf(command_line, sizeof command_line / sizeof command_line[0], L"\"%ls\" --sleep=%ls",
                 self, ms) < 0)
    return;
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi;
  if (CreateProcessW(self, command_line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  unsigned long exit_code = 0;
  const wchar_t* rest = NULL;
  for (int i = 1; i < argc; ++i) {
    if (has_prefix(argv[i], L"--report=", &rest)) {
      report = CreateFileW(rest, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
      if (report == INVALID_HANDLE_VALUE) return 120;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const wchar_t* a = argv[i];
    if (wcscmp(a, L"--cmdline") == 0) {
      line(L"cmdline", GetCommandLineW());
    } else if (wcscmp(a, L"--args") == 0) {
      wchar_t count[32];
      _snwprintf(count, 32, L"%d", argc);
      count[31] = 0;
      write_ascii(text_sink(), "argc=");
      write_wide(text_sink(), count);
      write_ascii(text_sink(), "\n");
      for (int k = 0; k < argc; ++k) {
        wchar_t name[32];
        _snwprintf(name, 32, L"argv[%d]", k);
        name[31] = 0;
        line(name, argv[k]);
      }
    } else if (has_prefix(a, L"--env=", &rest)) {
      static wchar_t value[32768];
      DWORD n = GetEnvironmentVariableW(rest, value, 32768);
      if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        write_wide(text_sink(), rest);
        write_ascii(text_sink(), " unset\n");
      } else if (n < 32768) {
        line(rest, value);
      }
    } else if (wcscmp(a, L"--env-all") == 0) {
      wchar_t* block = GetEnvironmentStringsW();
      for (wchar_t* p = block; p && *p; p += wcslen(p) + 1) line(L"env", p);
      if (block) FreeEnvironmentStringsW(block);
    } else if (wcscmp(a, L"--cwd") == 0) {
      static wchar_t dir[32768];
      DWORD n = GetCurrentDirectoryW(32768, dir);
      if (n > 0 && n < 32768) line(L"cwd", dir);
    } else if (wcscmp(a, L"--handles") == 0) {
      line(L"stdin", handle_kind(STD_INPUT_HANDLE));
      line(L"stdout", handle_kind(STD_OUTPUT_HANDLE));
      line(L"stderr", handle_kind(STD_ERROR_HANDLE));
    } else if (has_prefix(a, L"--out=", &rest)) {
      write_escaped(out(), rest);
    } else if (has_prefix(a, L"--err=", &rest)) {
      write_escaped(err(), rest);
    } else if (has_prefix(a, L"--out-bytes=", &rest)) {
      write_pattern(out(), wcstoull(rest, NULL, 10));
    } else if (has_prefix(a, L"--err-bytes=", &rest)) {
      write_pattern(err(), wcstoull(rest, NULL, 10));
    } else if (wcscmp(a, L"--stdin-copy") == 0) {
      read_stdin(true);
    } else if (wcscmp(a, L"--stdin-count") == 0) {
      wchar_t count[32];
      _snwprintf(count, 32, L"%llu", read_stdin(false));
      count[31] = 0;
      line(L"stdin_bytes", count);
    } else if (has_prefix(a, L"--sleep=", &rest)) {
      Sleep(wcstoul(rest, NULL, 10));
    } else if (has_prefix(a, L"--spawn-sleep=", &rest)) {
      spawn_sleeper(rest);
    } else if (has_prefix(a, L"--exit=", &rest)) {
      if (!parse_u32(rest, &exit_code)) {
        write_ascii(err(), "echo_env: bad --exit value\n");
        return 121;
      }
    }
  }
  if (report) CloseHandle(report);
  // ExitProcess rather than a return so that every bit of the code arrives
  // whatever the runtime does with main's int result.
  ExitProcess(exit_code);
}
