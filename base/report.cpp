// Reports that carry a system error code or a path; see report.h.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "base/process_end.h"
#include "base/report.h"

static void use_binary_stderr() {
  // Exact bytes: the system's own CR LF stays as it is and our line feed is one
  // byte, not CR LF (and the system text's CR LF does not become CR CR LF).
  _setmode(_fileno(stderr), _O_BINARY);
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
  use_binary_stderr();
  // Without a system text for the code the line still names message and code.
  fprintf(stderr, "%s ([Error %ld] %s)\n", message, static_cast<long>(code),
          text != nullptr ? text : "no system text for this code");
}

void exit_with_os_error(const char* message, unsigned long code) {
  print_os_error(message, code);
  end_process(exit_code_error);
}

void exit_with_open_error(const wchar16* entry_path) {
  use_binary_stderr();
  fputs("Error, failed to open '", stderr);
  write_wide(entry_path);
  fputs("' for writing.\n", stderr);
  end_process(exit_code_error);
}

void exit_with_existing_target_error(const wchar16* path) {
  use_binary_stderr();
  fputs("Error, target directory '", stderr);
  write_wide(path);
  fputs("' already exists.\n", stderr);
  end_process(exit_code_error);
}

void exit_with_path_error(const char* message, const wchar16* path, unsigned long code) {
  char* text = nullptr;
  // As in print_os_error: US English, the buffer kept until the process ends.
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
  use_binary_stderr();
  fputs(message, stderr);
  fputs(" '", stderr);
  write_wide(path);
  fprintf(stderr, "' ([Error %ld] %s)\n", static_cast<long>(code),
          text != nullptr ? text : "no system text for this code");
  end_process(exit_code_error);
}

void exit_with_spec_error(const wchar16* template_text) {
  use_binary_stderr();
  fputs("Error, couldn't runtime expand spec '", stderr);
  write_wide(template_text);
  fputs("'.\n", stderr);
  end_process(exit_code_error);
}
