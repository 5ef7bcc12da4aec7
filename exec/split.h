// Splitting a command line into arguments by the rules of the shell's splitter
// (CommandLineToArgvW), without it. That function lives in shell32, and loading
// shell32 under Wine costs about 16 ms, more than the rest of a cache-mode
// repeat start that runs a program. The arguments a program entry gets must be
// exactly those the shell's splitter gives, so the tests check this one
// against it on a table and on random lines.
//
// Builds without windows.h.
#pragma once

#include "base/wide.h"

// Room for the arguments of any line a process can be given (32,767 units with
// its zero): an argument is never longer than the text it came from, and each
// takes one zero unit more.
const size_t split_arguments_capacity = 32768 + 1;

// Writes the arguments of line after its first (the program's name, which has
// rules of its own: up to the next quote if it begins with one, else up to a
// blank or tab) into out, each closed by a zero unit, one after the other;
// *count of them. False when they do not fit capacity units (never for a line
// of fewer units than split_arguments_capacity).
bool split_arguments_after_first(const wchar16* line, wchar16* out, size_t capacity,
                                 unsigned* count);
