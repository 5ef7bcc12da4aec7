// The questions the roles ask about their own process: which file it runs from,
// which id it has and whose it is. Asked in one place each, so every buffer that
// holds the answer follows the same rule.
#pragma once

#include "base/wide.h"

// Fills path with the module path of the own executable (GetModuleFileNameW, no
// module handle). Stops the process (stop_at_limit) when the system has no answer
// or the path does not fit: the call then returns the capacity itself and may
// leave the text without its zero, so a cut path is never handed on.
void read_module_path(wchar16* path, size_t capacity);

// Fills path with the own executable's path in its long form: every folder and
// the file under the name it is stored by, where the process may have been
// started through 8.3 aliases (the module path keeps the form it was started
// by). Stops the process as read_module_path does, and when the long form does
// not fit. False, with the thread's last error set, when the system cannot
// lengthen the path (a folder on the way that this user may not list): path
// then stays as the module path reports it.
bool read_long_module_path(wchar16* path, size_t capacity);

// Appends the own process id in decimal ("%ld", digits only) to text.
void append_process_id(wchar16* text, size_t capacity);

// The security identifiers of the own process's token: its user, and the owner
// it gives new objects (the Administrators group in an elevated process). Read
// once, through ntdll (advapi32 would be loaded for it, with all it brings), and
// kept for the rest of the run; call it first from one thread. nullptr with the
// thread's last error set when the token cannot be read.
void* process_user_sid();
void* process_owner_sid();
