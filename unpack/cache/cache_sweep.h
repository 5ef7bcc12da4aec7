// The sweep of a cache-mode start: on a thread of its own, it removes what
// lies beside the cache folder, is ours and is no longer used (see
// start_cache_sweep in cache.h).
//
// The main thread validates, unpacks and renames; the sweep thread removes.
// They share only what the folder's preparation hands over before the thread
// starts: the variables below.
#pragma once

#include <windows.h>

#include "unpack/target_spec.h"

extern wchar16 cache_staging_folder[target_directory_capacity];
extern HANDLE cache_folder_lock;     // shared, on cache_folder
extern HANDLE cache_staging_lock;    // shared with delete access, on cache_staging_folder
extern bool cache_staging_forsaken;  // lost the race: the sweep removes it
extern bool cache_sweep_wanted;      // false: a repeat start with nothing new to sweep

// A sweep that left nothing of ours beside the cache folder stamps the folder's
// lock file with the time it began. The product folder's own last-write time
// moves with every entry made, renamed or removed in it (the lock file's times
// do not move it), so while that time is still older than the stamp, nothing
// has appeared that a sweep could remove: a repeat start leaves the sweep out,
// whose thread and directory listing cost it about as much as checking the
// folder. Anything unsure (a time that cannot be read, equal times) sweeps.
// True when the sweep is wanted; cache_folder_lock held.
bool product_changed_since_sweep();
