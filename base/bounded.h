// Copy and append into fixed-capacity UTF-16 buffers.
//
// A capacity counts code units including the terminating zero. A result that does
// not fit is never truncated: the operation stops the process (stop_at_limit) before
// it writes past the buffer, so no caller ever sees a cut-short path.
#pragma once

#include "base/wide.h"

// Copies source into destination, first unit to last. Because the copy runs
// forwards, source may lie later in the same buffer (removing a prefix in place).
void copy_wide_bounded(wchar16* destination, const wchar16* source, size_t capacity);

// Appends source behind the text already in destination.
void append_wide_bounded(wchar16* destination, const wchar16* source, size_t capacity);

// Appends a narrow ASCII text, each byte widened on its own to one unit.
void append_narrow_bounded(wchar16* destination, const char* source, size_t capacity);

// Appends one unit (used for separators and quotes).
void append_unit_bounded(wchar16* destination, wchar16 unit, size_t capacity);
