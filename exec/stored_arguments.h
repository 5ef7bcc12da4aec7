// Arguments the packer stores for a program entry (an interpreter must be told
// its script), and the values of the variables it stores for either entry
// (PYTHONHOME, a plug-in path). They may name the folder the application runs
// from, which no caller can know: "{APP_DIR}" stands for it, "{EXE_DIR}" for
// the packed executable's folder (where files shipped beside it lie), "{{" for
// a literal "{", and "}" is always itself. Any other "{" is refused when
// packing, so that a misspelt placeholder never reaches a user's command line
// or environment as text.
//
// Builds without windows.h: the packer checks with the same code the launcher
// expands with.
#pragma once

#include "base/wide.h"
#include "payload/format.h"

// Offset in units of the first "{" that begins neither "{{" nor a placeholder,
// or -1 when there is none.
long stored_argument_fault(const wchar16* text);

// Units the expansion of text takes with folders of these lengths, without a
// terminating zero. text must have no fault.
size_t expanded_argument_length(const wchar16* text, size_t app_dir_length, size_t exe_dir_length);

// Appends text with its placeholders expanded behind what line holds (capacity
// in units, zero included). Stops the process rather than cut the line. text
// must have no fault.
void append_expanded_argument(wchar16* line, size_t capacity, const wchar16* text,
                              const wchar16* app_dir, const wchar16* exe_dir);
