// Windows refusing to run the application's code from the folder it was
// unpacked into: company machines forbid running programs from %TEMP%
// (software restriction policies, AppLocker), code integrity policies refuse
// images they do not trust, a folder on a noexec mount or with an access list
// that forbids execution answers "access denied". The system's own text for
// these says nothing of the folder, and users are left with no idea why; the
// line says that the folder's code was blocked and names both ways to another
// folder: the packer's option and the variable that overrides it.
//
// Builds without windows.h, so the table of codes is tested on the host too.
#pragma once

#include "base/startup.h"
#include "base/wide.h"

// True for the system errors of loading the main library or starting the
// program that mean the code was refused for where it lies or what it is.
bool error_blocks_code(unsigned long code);

// The line up to the system's error, for code in folder of a launcher in
// mode: "Error, the system blocked the application's code in '<folder>' ...;
// choose another folder with kaprix-pack --unpack-dir or the variable
// KAPRIX_ONEFILE_UNPACK_DIR" (the cache folder's option and variable in cache
// mode). Stops the process rather than cut the line.
void compose_blocked_code_line(wchar16* line, size_t capacity, const wchar16* folder,
                               launch_mode mode);

#ifdef _WIN32
// For the error of loading the main library or starting the program (saved
// at once): when it is one of the above, reports the line with the system's
// error (exit code 2) naming the folder the application runs from; returns
// otherwise.
void exit_when_code_blocked(unsigned long code);
#endif
