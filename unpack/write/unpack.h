// Turning the payload archive into files under the target directory.
#pragma once

#include <stdint.h>

#include "base/wide.h"
#include "unpack/run_lock.h"
#include "unpack/target_spec.h"
#include "unpack/write/folders.h"
#include "unpack/write/unpack_state.h"

// Largest piece of an entry read and written at once; entries are streamed.
const size_t write_chunk_size = 32768;

extern wchar16 entry_path[entry_path_capacity];

// The parent's lock on its target directory (see run_lock.h), held from just
// before the folder is made until the cleanup; null when there is none.
const size_t target_directory_lock_path_capacity =
    target_directory_capacity + run_lock_suffix_length;
extern wchar16 target_directory_lock_path[target_directory_lock_path_capacity];
extern HANDLE target_directory_lock;

// Number of WriteFile calls the stream's unpacking made so far; lets the tests
// see how entries are cut into chunks.
extern uint64_t file_write_calls;

// Parent, right after the reader is opened and before the target directory is
// made: a payload without a usable frame index is decoded ahead on a second
// thread from here on (see payload_reader_decode_ahead); one with an index is
// left to unpack_payload's threads.
void unpack_start_decoding();

// Parent: writes every entry and returns after the terminator; a payload with a
// frame index is unpacked on several threads (parallel_unpack.h), every file
// exactly as reading the stream would write it. Child: returns as soon as the
// main library path is known, having read only the first name.
void unpack_payload(bool child);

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
