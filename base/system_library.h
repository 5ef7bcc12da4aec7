// System libraries that only one role needs, loaded when that role first needs
// them instead of with the image.
//
// shell32 brings user32 and gdi32 with it (and under Wine the window station):
// loading it is a large part of a process start. The child never needs it, and
// the parent only for the special folders, the command-line splitter and the
// deletion; linked in the import table, every start of either role would pay.
#pragma once

// The address of function name in shell32.dll, loaded from the system folder the
// first time (later calls find it loaded). nullptr when the library or the
// function cannot be had; callers treat that as the failure of the call they
// wanted to make. Safe on any thread.
void* shell_function(const char* name);
