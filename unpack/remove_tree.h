// Removing a folder tree without ever following a link out of it.
//
// The shell's recursive delete descends into directory links, junctions and
// mount points and deletes what they point to, anywhere on the machine; it
// also gives up on paths longer than MAX_PATH. This walk deletes only objects
// whose final path (as the system resolves the handle it opened) is the very
// path the walk built: an entry marked as a reparse point is removed as a link
// and never entered, and anything that resolves elsewhere (a link the system
// does not mark, a folder swapped for a link while the walk runs) is left
// where it is, together with the folders above it.
//
// What to remove is the caller's decision; the walk only refuses a drive or
// share root, which has no folder above it to resolve against.
#pragma once

#include "base/wide.h"

// What one removal did. Counts cover the entries the walk reached.
struct tree_removal {
  bool gone;                  // nothing is left at the path (also when nothing was there)
  bool out_of_time;           // stopped at the deadline; the rest is still there
  unsigned long files;        // files removed
  unsigned long folders;      // folders removed, the root included
  unsigned long links;        // entries marked as links, removed as links
  unsigned long kept;         // entries that are still there (held open, refused, ...)
  unsigned long kept_links;   // of those, entries that resolve somewhere else
  unsigned long first_error;  // system error of the first entry kept; 0 when none
};

// Removes path and everything below it. deadline is a GetTickCount64 value after
// which no further entry is started (0: none); a walk stopped there can simply be
// run again. Read-only files and folders are removed as well. Safe to call from
// any thread: one walk runs at a time.
void remove_tree(const wchar16* path, unsigned long long deadline, tree_removal* result);
