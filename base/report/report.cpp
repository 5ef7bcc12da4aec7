// Reports that carry a system error code or a path; see report.h.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "base/process_end.h"
#include "base/report/report.h"
#include "base/report/report_end.h"

// Before the first byte of a report on standard error.
static void begin_error_line() {
  if (report_hook_before_line != nullptr) {
    report_hook_before_line();
  }
  // Exact bytes: the system's own CR LF stays as it is and our line feed is one
  // byte, not CR LF (and the system text's CR LF does not become CR CR LF).
  _setmode(_fileno(stderr), _O_BINARY);
}

// Writes text on standard error and keeps it for the end of the report.
static void put_error(const char* text) {
  fputs(text, stderr);
  report_capture(text, strlen(text));
}

// "[Error <code>] <system text>)\n" after the message: the system's text for the
// code, or a stand-in without one.
static void put_system_text(unsigned long code, const char* text) {
  char number[32];
  snprintf(number, sizeof number, "%ld", static_cast<long>(code));
  put_error("([Error ");
  put_error(number);
  put_error("] ");
  put_error(text != nullptr ? text : "no system text for this code");
  put_error(")\n");
}

// Writes a wide text as UTF-8. A path may hold any character (a user name in the
// temporary folder); the C runtime's own "%ls" conversion would lose everything
// that is not in the process's narrow code page.
static void write_wide(const wchar16* text) {
  char chunk[1024];
  size_t length = 0;
  while (text[length] != 0) {
    length++;
  }
  size_t done = 0;
  while (done < length) {
    // Convert at most 256 units at a time (at most 3 bytes each, 4 for a pair);
    // never split a surrogate pair across two pieces.
    size_t take = length - done;
    if (take > 256) {
      take = 256;
      if (text[done + take - 1] >= 0xD800 && text[done + take - 1] <= 0xDBFF) {
        take--;
      }
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text + done, static_cast<int>(take), chunk,
                                    sizeof chunk, nullptr, nullptr);
    if (bytes > 0) {
      fwrite(chunk, 1, static_cast<size_t>(bytes), stderr);
      report_capture(chunk, static_cast<size_t>(bytes));
    }
    done += take;
  }
}

void print_os_error(const char* message, unsigned long code) {
  char* text = nullptr;
  // US English whatever the user's interface language, so a report reads the same
  // on every machine. The buffer is not released: the process ends right after.
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, code, 0x409, reinterpret_cast<char*>(&text), 0, nullptr);
  begin_error_line();
  // Without a system text for the code the line still names message and code.
  put_error(message);
  put_error(" ");
  put_system_text(code, text);
}

void exit_with_os_error(const char* message, unsigned long code) {
  print_os_error(message, code);
  report_end(report_stream_error);
}

void exit_with_open_error(const wchar16* entry_path) {
  begin_error_line();
  put_error("Error, failed to open '");
  write_wide(entry_path);
  put_error("' for writing.\n");
  report_end(report_stream_error);
}

void exit_with_existing_target_error(const wchar16* path) {
  begin_error_line();
  put_error("Error, target directory '");
  write_wide(path);
  put_error("' already exists.\n");
  report_end(report_stream_error);
}

// The system's text for code without the line break it ends with, for a line
// that goes on after it; null when there is none. As in print_os_error: US
// English, the buffer kept until the process ends.
static char* one_line_system_text(unsigned long code) {
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, code, 0x409, reinterpret_cast<char*>(&text), 0, nullptr);
  if (text != nullptr) {
    size_t length = strlen(text);
    while (length > 0 &&
           (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) {
      text[--length] = 0;
    }
  }
  return text;
}

void exit_with_path_error(const char* message, const wchar16* path, unsigned long code) {
  char* text = one_line_system_text(code);
  begin_error_line();
  put_error(message);
  put_error(" '");
  write_wide(path);
  put_error("' ");
  put_system_text(code, text);
  report_end(report_stream_error);
}

void exit_with_line(const wchar16* line, unsigned long code) {
  char* text = code != 0 ? one_line_system_text(code) : nullptr;
  begin_error_line();
  write_wide(line);
  if (code != 0) {
    put_error(" ");
    put_system_text(code, text);
  } else {
    put_error("\n");
  }
  report_end(report_stream_error);
}

void exit_with_spec_error(const wchar16* template_text) {
  begin_error_line();
  put_error("Error, couldn't runtime expand spec '");
  write_wide(template_text);
  put_error("'.\n");
  report_end(report_stream_error);
}
