// Turning the payload archive into files under the target directory.
#pragma once

#include <stdint.h>

#include "base/wide.h"
#include "unpack/run_lock.h"
#include "unpack/target_spec.h"

const size_t entry_path_capacity = 4096;
const size_t main_library_path_capacity = 1024;
// Largest piece of an entry read and written at once; entries are streamed.
const size_t write_chunk_size = 32768;

extern wchar16 entry_path[entry_path_capacity];
extern wchar16 main_library_path[main_library_path_capacity];

// The parent's lock on its target directory (see run_lock.h), held from just
// before the folder is made until the cleanup; null when there is none.
const size_t target_directory_lock_path_capacity =
    target_directory_capacity + run_lock_suffix_length;
extern wchar16 target_directory_lock_path[target_directory_lock_path_capacity];
extern HANDLE target_directory_lock;

// Number of WriteFile calls made so far; lets the tests see how entries are cut
// into chunks.
extern uint64_t file_write_calls;

// While set, called with every entry's name and size before its file is
// written (the cache's completion record is built this way); null otherwise.
extern void (*unpack_entry_listener)(const wchar16* name, uint64_t size);

// While set, called before each entry and after each chunk written, from the
// thread that writes: the clock of the progress window (its own decision
// whether to show is made there, once past its delay). Null otherwise.
extern void (*unpack_progress_hook)();

// Parent: writes every entry and returns after the terminator. Child: returns as
// soon as the main library path is known, having read only the first name.
void unpack_payload(bool child);

// Makes every missing folder above path, nearest first and upwards only while
// creation fails; true when path's folder exists afterwards. On false the
// calling thread's last error is that of the creation that failed last.
bool ensure_parent_directories(const wchar16* path);

// Creates the folder new, with an access list for the current user alone that
// every folder and file below it inherits; folders above it are made as needed.
// ERROR_SUCCESS, or the system's error code (ERROR_ALREADY_EXISTS when something
// is there already: it is then neither used nor changed).
unsigned long create_private_directory(const wchar16* path);

// Parent only, before the first entry: locks the target directory's name, then
// creates the folder new, with an access list for the current user alone. An
// existing directory (or a lock file already there) is refused with a report
// (exit code 2), neither used nor deleted.
void create_target_directory();
