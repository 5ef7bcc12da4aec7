// What unpacking hands to the rest of the run; see unpack_state.h.
#include "unpack/write/unpack_state.h"

wchar16 main_library_path[main_library_path_capacity];
void (*unpack_entry_listener)(const wchar16* name, uint64_t size) = nullptr;
volatile uint64_t unpack_bytes_written = 0;
volatile uint64_t unpack_bytes_expected = 0;
void (*unpack_progress_hook)() = nullptr;
