// Expansion of path templates such as "{TEMP}\onefile_{PID}_{TIME}".
//
// The launcher holds templates, not paths: both instances expand the same template
// and arrive at the same target directory because {PID} and {TIME} come from
// KAPRIX_ONEFILE_PARENT and KAPRIX_ONEFILE_START, which the parent sets and the
// child inherits.
#pragma once

#include "base/wide.h"

// Where the parent unpacks and the child finds the main library.
const size_t target_directory_capacity = 4096;
extern wchar16 target_directory[target_directory_capacity];
extern const wchar16 target_spec[];
// The placeholder the target spec begins with: the folder below which the
// run's folder is made.
extern const wchar16 target_root_placeholder[];

// Expands template into output (capacity in units, zero included). False when a
// literal finds no room, a placeholder is unknown, a folder query fails, or a
// nested expansion fails; a value that does not fit stops the process instead.
bool expand_target_spec(wchar16* output, const wchar16* template_text, size_t capacity);
