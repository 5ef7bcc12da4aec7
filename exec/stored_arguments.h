// Arguments the packer stores for a program entry (an interpreter must be told
// its script). They may name the folder the application runs from, which no
// caller can know: "{APP_DIR}" stands for it, "{{" for a literal "{", and "}" is
// always itself. Any other "{" is refused when packing, so that a misspelt
// placeholder never reaches a user's command line as text.
//
// Builds without windows.h: the packer checks with the same code the launcher
// expands with.
#pragma once

#include "base/wide.h"

// The placeholder, without its braces' meaning spelt out anywhere else.
#define KAPRIX_APP_DIR_PLACEHOLDER "{APP_DIR}"

// Offset in units of the first "{" that begins neither "{{" nor "{APP_DIR}",
// or -1 when there is none.
long stored_argument_fault(const wchar16* text);

// Units the expansion of text takes with app_dir for the folder, without a
// terminating zero. text must have no fault.
size_t expanded_argument_length(const wchar16* text, size_t app_dir_length);

// Appends text with its placeholders expanded behind what line holds (capacity
// in units, zero included). Stops the process rather than cut the line. text
// must have no fault.
void append_expanded_argument(wchar16* line, size_t capacity, const wchar16* text,
                              const wchar16* app_dir);
