// The launcher keeps every path and text as UTF-16 code units. On Windows that is
// wchar_t; the parts of the launcher that need no system call also build on the
// host (for unit tests, sanitizers and the fuzzer), where wchar_t is 32 bits wide,
// so they use this type instead.
#pragma once

#include <stddef.h>

#ifdef _WIN32
typedef wchar_t wchar16;
#else
typedef char16_t wchar16;
#endif

// Length of a zero-terminated UTF-16 text in code units.
size_t wide_length(const wchar16* text);

// A UTF-16 literal of type wchar16 on both kinds of build.
#ifdef _WIN32
#define W16(text) L##text
#else
#define W16(text) u##text
#endif
