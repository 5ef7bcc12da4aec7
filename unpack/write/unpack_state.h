// What unpacking hands to the rest of the run, and to whoever watches it: where
// the main library landed, the progress, and the entries as they are met. Kept
// apart from the unpacking itself, which has two ways (unpack.cpp reads the
// stream, parallel_unpack.cpp the indexed frames) that both fill them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/wide.h"

const size_t entry_path_capacity = 4096;
const size_t main_library_path_capacity = 1024;

extern wchar16 main_library_path[main_library_path_capacity];

// Progress, for anything that shows it (read them from any thread): the archive
// bytes unpacked so far (each entry's name and size field when its file is made,
// its content as each write completes, on every unpacking thread, the terminator
// at the end), and the archive's size when the payload says it (its frame index),
// else 0. Both start again at 0 when an unpacking starts over.
extern volatile uint64_t unpack_bytes_written;
extern volatile uint64_t unpack_bytes_expected;

// While set, called with every entry's name and size, one call at a time and in
// archive order (the cache's completion record is built this way); null
// otherwise. Reading the stream, each call comes before the entry's file is
// written; unpacking indexed frames, all calls come once every file is written.
extern void (*unpack_entry_listener)(const wchar16* name, uint64_t size);

// While set, called before each entry and after each chunk written, from the
// threads that write (it must bear several at once): the clock of the progress
// window, whose own decision whether to show is made there, once past its
// delay. Null otherwise.
extern void (*unpack_progress_hook)();
