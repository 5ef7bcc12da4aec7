// System libraries that only one role needs, loaded when that role first needs
// them instead of with the image.
//
// shell32 brings user32 and gdi32 with it (and under Wine the window station):
// loading it is a large part of a process start. advapi32 is smaller but still a
// library with dependencies of its own (4 ms of a start under Wine), so what the
// roles need of it is asked of ntdll instead. The child needs shell32 never; the
// parent only for the special folders of a target spec. Linked in the import
// table, every start of either role would pay for it.
#pragma once

#include "base/wide.h"

// The address of function name in library (a file name in the system folder),
// loaded from the system folder the first time (later calls find it loaded).
// nullptr when the library or the function cannot be had; callers treat that as
// the failure of the call they wanted to make. Safe on any thread.
void* system_function(const wchar16* library, const char* name);

// system_function of shell32.dll.
void* shell_function(const char* name);

// The address of function name in ntdll, which every process has loaded from its
// start: looked up, never loaded. nullptr when it has no such function.
void* ntdll_function(const char* name);

// The Windows error code for an ntdll status (what the kernel32 function of the
// same purpose would set); ERROR_SUCCESS for 0, ERROR_MR_MID_NOT_FOUND for a
// status without one, ERROR_PROC_NOT_FOUND when ntdll cannot say.
unsigned long error_of_status(long status);
