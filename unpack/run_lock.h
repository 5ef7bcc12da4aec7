// The mark of a folder in use, enforced by the system: a lock file beside the
// folder (its path and run_lock_suffix), held open by every process of the run
// without delete sharing. Handles are inherited, so the child and whatever it
// starts with inheritance hold it too. The folder is in use while any of them
// lives, and the system closes their handles however they end (a crash, Task
// Manager), so a lock that nobody holds any more marks a folder left behind.
//
// A remover first claims the lock (opens it with no sharing at all, which
// succeeds only when nobody holds it and keeps any new holder out), removes the
// folder, and deletes the lock only when the folder is gone. A lock file never
// is the folder's only trace: the folder is made after its lock and removed
// before it.
#pragma once

#include <windows.h>

#include "base/wide.h"
#include "unpack/spec_name.h"

// Writes folder followed by the suffix into lock_path (capacity in units); stops
// the process rather than cut a path, as every bounded copy does.
void form_run_lock_path(wchar16* lock_path, const wchar16* folder, size_t capacity);

// Opens the lock at lock_path for a run, inheritable, with read and write sharing
// but no delete sharing. A sole holder creates it new (failing with
// ERROR_FILE_EXISTS when it is there already) and may delete it again through
// its handle; other holders open it whether or not it is there and share it.
// INVALID_HANDLE_VALUE on failure, with the system's error kept.
HANDLE hold_run_lock(const wchar16* lock_path, bool sole_holder);

// Opens the lock exclusively, not inheritable, for a remover; INVALID_HANDLE_VALUE
// when a run holds it, another remover has it, or it is not there.
HANDLE claim_run_lock(const wchar16* lock_path);

// Closes a sole holder's or a remover's handle; with delete_file, the lock file
// goes as well (once the last process that holds it has closed it).
void release_run_lock(HANDLE lock, bool delete_file);
