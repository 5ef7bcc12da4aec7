// The two questions every role asks about its own process: which file it runs
// from and which id it has. Asked in one place each, so every buffer that holds
// the answer follows the same rule.
#pragma once

#include "base/wide.h"

// Fills path with the module path of the own executable (GetModuleFileNameW, no
// module handle). Stops the process (stop_at_limit) when the system has no answer
// or the path does not fit: the call then returns the capacity itself and may
// leave the text without its zero, so a cut path is never handed on.
void read_module_path(wchar16* path, size_t capacity);

// Appends the own process id in decimal ("%ld", digits only) to text.
void append_process_id(wchar16* text, size_t capacity);
