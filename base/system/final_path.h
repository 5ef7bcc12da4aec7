// The final path of a file: the one name that every way of reaching it (a link,
// a junction, a substituted drive, an 8.3 name, another letter case) comes
// down to. Asked in one place, so that every process of a run that compares or
// names paths by it gets the same answer.
#pragma once

#include "base/wide.h"

// Rewrites path in place into the file's final path name (links, junctions and
// substituted drives resolved) in plain drive or UNC form. Stops the process when
// the file cannot be opened or the final path does not fit.
void canonicalize_path(wchar16* path, size_t capacity);
