// The lock files beside the folders of a cache-mode launcher, and the removal
// of such a folder: what the folder's preparation (cache.cpp) and the sweep
// (cache_sweep.cpp) both use.
//
// Lock protocol. Beside each folder of ours lies "<folder>.lock". Shared use:
// opened with read and write sharing but no delete sharing, held until the
// process ends. Exclusive use: opened with no sharing at all, which succeeds
// only while nobody holds it, and then keeps every other opener out until it
// is closed. The lock file itself is deleted only under exclusive use, after
// its folder is gone; a lock file whose folder could not be removed stays,
// released, so that a later start can finish the job.
#pragma once

#include <windows.h>

#include "base/wide.h"
#include "unpack/target_spec.h"

// A folder path, a backslash or dot and a name or suffix.
const size_t cache_path_capacity = target_directory_capacity + 1024;

// The sweep's stamp is written through the shared handle: attribute access is
// not subject to the sharing of the other holders.
const DWORD cache_folder_lock_access = GENERIC_READ | FILE_WRITE_ATTRIBUTES;

// Sharing a folder's lock is refused only while a remover (or a start that
// swaps folders) holds it exclusively; it lets go once it is done (a large
// application takes a second or two to delete).
const DWORD cache_lock_wait_milliseconds = 5000;

// lock, capacity cache_path_capacity: "<folder>.lock".
void lock_path_of(wchar16* lock, const wchar16* folder);

// Shared use of folder's lock file, made when missing; waits up to wait
// milliseconds while a remover holds it. Null with *error when it cannot be had.
HANDLE open_lock_shared(const wchar16* folder, DWORD access, DWORD wait, DWORD* error);

// Exclusive use of the lock file named lock: null at once while anyone holds it
// (or, with OPEN_EXISTING, when there is none). Delete access, so that the lock
// file can be deleted through this handle once its folder is gone.
HANDLE take_lock_exclusive(const wchar16* lock, DWORD disposition);

// take_lock_exclusive tried a few times over some milliseconds: a start that
// only checks a folder holds its lock for a moment.
HANDLE take_lock_exclusive_soon(const wchar16* lock, DWORD disposition);

// Deletes the lock file held through handle (opened with delete access), then
// lets it go.
void delete_lock_file(HANDLE handle);

// Makes handle inheritable: the application's own processes, started with
// handle inheritance, keep the folder in use while they live.
void keep_lock_for_run(HANDLE handle);

// Removes a folder of ours, never following a link: the record first, so
// that a removal cut short never leaves a folder that passes for valid.
// Something planted at its name that is a link or a file is removed itself.
// deadline as for remove_tree (0: none); true when nothing is left.
bool remove_cache_folder(const wchar16* folder, unsigned long long deadline);
