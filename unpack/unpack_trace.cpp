// The unpacking in the trace; see unpack_trace.h.
#include "unpack/unpack_trace.h"

#include <windows.h>

#include "base/trace.h"

static unsigned long long traced_folders = 0;
static unsigned long long traced_files = 0;
static unsigned long long traced_bytes = 0;
static unsigned long long traced_start = 0;

// Starts the clock at the first folder or file, while both counts are still zero, so the summary's
// time covers only the unpacking.
static void note_start() {
  if (traced_folders == 0 && traced_files == 0) {
    traced_start = GetTickCount64();
  }
}

void unpack_trace_folder(const wchar16* path) {
  note_start();
  // Every folder is counted for the summary; only those up to unpack_trace_item_limit are named.
  if (++traced_folders <= unpack_trace_item_limit) {
    TRACE("unpack", "folder %ls", path);
  }
}

void unpack_trace_file(const wchar16* path, uint64_t size) {
  note_start();
  // Bytes are summed for every file, named or not.
  traced_bytes += size;
  if (++traced_files <= unpack_trace_item_limit) {
    TRACE("unpack", "file %ls, %llu bytes", path, static_cast<unsigned long long>(size));
  }
}

void unpack_trace_summary() {
  // The note is added when either count went past the limit, since some items then went unnamed.
  TRACE("unpack",
        "done: %llu files, %llu bytes, %llu folders below the target folder in about %llu ms%s",
        traced_files, traced_bytes, traced_folders, GetTickCount64() - traced_start,
        traced_files > unpack_trace_item_limit || traced_folders > unpack_trace_item_limit
            ? " (only the first 16 files and folders are named above)"
            : "");
}
