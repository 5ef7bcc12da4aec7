// The text of the run-time trace: a small formatter that writes into a fixed
// buffer and hands the buffer on whenever it fills, so that a line of any
// length (a command line of 32,767 units, a path in the long form) goes out
// whole and nothing is ever cut.
//
// The C library's "%ls" converts through the process's narrow code page and
// loses every character outside it; the trace names paths, which may hold any
// character, so wide texts are written as UTF-8 here. Builds without
// windows.h, so the host tests run it under the sanitizers.
//
// Directives: %s (char*, UTF-8), %ls (wchar16*), %c (char), %d (int),
// %u (unsigned), %lu (unsigned long), %llu (unsigned long long), %lx and
// %llx (hexadecimal, lower case), %%. A null text is written as "(null)".
// Anything else is written as it stands.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "base/wide.h"

struct trace_sink {
  char* buffer;
  size_t capacity;  // at least 4: one UTF-8 sequence always fits
  size_t fill;
  // Writes buffer[0..fill) wherever the text goes and sets fill to 0.
  void (*flush)(trace_sink* sink);
  void* context;
};

// Appends bytes, handing full buffers to flush on the way.
void trace_put(trace_sink* sink, const char* bytes, size_t count);

// Appends a zero-terminated UTF-16 text as UTF-8; a unit of a surrogate pair
// without its other half becomes U+FFFD.
void trace_put_wide(trace_sink* sink, const wchar16* text);

// Appends an unsigned number in decimal, at least `digits` digits (leading zeros).
void trace_put_number(trace_sink* sink, unsigned long long value, unsigned digits);

void trace_vformat(trace_sink* sink, const char* format, va_list arguments);
void trace_format(trace_sink* sink, const char* format, ...);
