// The unpacking in the trace; see unpack_trace.h.
#include "unpack/write/unpack_trace.h"

#include <windows.h>

#include "base/trace/trace.h"

// Counted with interlocked operations: an indexed payload is unpacked on several
// threads at once.
static volatile LONG64 traced_folders = 0;
static volatile LONG64 traced_files = 0;
static volatile LONG64 traced_bytes = 0;
// Tick count at the first folder or file traced; 0 until then.
static volatile LONG64 traced_start = 0;

static void note_start() {
  // The plain read skips the interlocked exchange once the time is set; of threads racing past it,
  // only the first exchange finds 0 and stores its time.
  if (traced_start == 0) {
    InterlockedCompareExchange64(&traced_start, static_cast<LONG64>(GetTickCount64()), 0);
  }
}

void unpack_trace_folder(const wchar16* path) {
  note_start();
  // The increment's result is this item's own number, so items 1 to 16 get a line and the 17th
  // onward are only counted.
  if (static_cast<unsigned long long>(InterlockedIncrement64(&traced_folders)) <=
      unpack_trace_item_limit) {
    TRACE("unpack", "folder %ls", path);
  }
}

void unpack_trace_file(const wchar16* path, uint64_t size) {
  note_start();
  // Bytes are added before the limit check, so the summary counts every file, named or not.
  InterlockedExchangeAdd64(&traced_bytes, static_cast<LONG64>(size));
  if (static_cast<unsigned long long>(InterlockedIncrement64(&traced_files)) <=
      unpack_trace_item_limit) {
    TRACE("unpack", "file %ls, %llu bytes", path, static_cast<unsigned long long>(size));
  }
}

void unpack_trace_summary() {
  // The note is added when either count passed the limit, as with 17 files and 3 folders.
  TRACE("unpack",
        "done: %llu files, %llu bytes, %llu folders below the target folder in about %llu ms%s",
        static_cast<unsigned long long>(traced_files),
        static_cast<unsigned long long>(traced_bytes),
        static_cast<unsigned long long>(traced_folders),
        GetTickCount64() - static_cast<unsigned long long>(traced_start),
        static_cast<unsigned long long>(traced_files) > unpack_trace_item_limit ||
                static_cast<unsigned long long>(traced_folders) > unpack_trace_item_limit
            ? " (only the first 16 files and folders are named above)"
            : "");
}
