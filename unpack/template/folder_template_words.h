// Saying what is wrong with a base folder template or its folder, for one
// line: the launcher's report when a start cannot use its base, and the
// packer's refusal of an option. Kept apart from the template's rules
// (folder_template.h), which say only where a fault lies.
//
// Builds without windows.h, like the rules.
#pragma once

#include <stddef.h>

#include "unpack/template/folder_template.h"

// Appends the way out of a folder that cannot be used, to end a line:
// "; choose another folder with kaprix-pack --unpack-dir or the variable
// KAPRIX_ONEFILE_UNPACK_DIR" (--cache-dir and its variable for the cache).
void append_folder_way_out(wchar16* line, size_t capacity, folder_template_kind kind);

// Appends the problem in words, for one line: "names the variable %TMPX%,
// which is not set", "expands to 'tmp', which is not a full path ...". text is
// the template, expansion what expand_folder_template left in its output.
// Stops the process rather than cut the line.
void append_folder_template_problem(wchar16* line, size_t capacity, folder_template_problem problem,
                                    const wchar16* text, const wchar16* expansion);
