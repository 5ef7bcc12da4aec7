// Role selection: parent or child instance, decided once at start from
// KAPRIX_ONEFILE_PARENT, with the parent verified to be a live process running
// this same executable file.
#pragma once

#include "base/system/final_path.h"
#include "base/wide.h"

// True for the child role. Removes KAPRIX_ONEFILE_PARENT and KAPRIX_ONEFILE_START
// when an inherited parent id fails verification.
bool select_role();

// Rewrites everything before the last backslash into its short (8.3) form, the
// last component keeping its long name.
void shorten_directory_part(wchar16* path, size_t capacity);

// The own module path, canonical and shortened; filled at most once.
extern wchar16 own_resolved_path[4097];
