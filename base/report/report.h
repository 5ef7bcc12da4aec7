// Fatal error reports: one line on standard output or standard error, then the
// process ends with exit_code_error. None of these return.
//
// The launcher is a GUI-subsystem program with no window; when it was started
// without standard handles the text goes nowhere and the exit code is the only
// trace, which is why every failure has a fixed exit code.
#pragma once

#include "base/wide.h"

// Fixed message and a line feed on standard output.
[[noreturn]] void exit_with_message(const char* message);

#ifdef _WIN32
// "<message> ([Error <code>] <system text>)\n" on standard error. The code must be
// the GetLastError value saved right after the call that failed.
void print_os_error(const char* message, unsigned long code);
[[noreturn]] void exit_with_os_error(const char* message, unsigned long code);

// "Error, failed to open '<path>' for writing.\n" on standard error.
[[noreturn]] void exit_with_open_error(const wchar16* entry_path);

// "Error, target directory '<path>' already exists.\n" on standard error.
[[noreturn]] void exit_with_existing_target_error(const wchar16* path);

// "<message> '<path>' ([Error <code>] <system text>)\n" on standard error, on one
// line: the line break that ends the system's text is left out.
[[noreturn]] void exit_with_path_error(const char* message, const wchar16* path,
                                       unsigned long code);

// line on standard error as UTF-8, then, unless code is 0,
// " ([Error <code>] <system text>)" on the same line, and a line feed: for
// lines composed of paths, templates and advice.
[[noreturn]] void exit_with_line(const wchar16* line, unsigned long code);

// "Error, couldn't runtime expand spec '<template>'.\n" on standard error.
[[noreturn]] void exit_with_spec_error(const wchar16* template_text);
#endif
