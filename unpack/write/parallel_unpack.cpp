// Unpacking indexed frames into the target directory; see parallel_unpack.h.
//
// The sink makes each file new (CREATE_NEW) after claiming its name
// (folded_names.h): the folder is new and ours, so a name that is there or was
// claimed already can only be one the archive names twice (or twice but for
// letter case), whose later copy must win as it does when the stream is read in
// order; that cannot be promised here, so it ends the attempt. A frame
// that goes on inside a file another thread made opens it again and writes from
// its offset on. (Windows fills the bytes before a write past the valid data of a
// file with zeros first, so a file written from several places at once is
// zero-filled ahead of the later pieces' writes; under Wine the file is sparse
// until then.)
#include "unpack/write/parallel_unpack.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "base/bounded.h"
#include "base/trace/stage_trace.h"
#include "base/trace/trace.h"
#include "payload/frames/frame_index.h"
#include "payload/frames/frame_unpack.h"
#include "payload/resources/payload_view.h"
#include "payload/threads.h"
#include "unpack/remove_tree.h"
#include "unpack/target_spec.h"
#include "unpack/write/folded_names.h"
#include "unpack/write/folders.h"
#include "unpack/write/unpack_state.h"
#include "unpack/write/unpack_stop.h"
#include "unpack/write/unpack_trace.h"

int unpack_thread_count() {
  int wanted = unpack_threads_wanted();
  if (wanted > 0) {
    return wanted < frame_unpack_max_threads ? wanted : frame_unpack_max_threads;
  }
  int processors = usable_processor_count();
  return processors < unpack_max_threads ? processors : unpack_max_threads;
}

// The entries met, kept only while a listener wants them all in archive order
// (they are met in no particular order): the numbers say where each goes.
struct met_entry {
  uint64_t number;
  uint64_t size;
  wchar16* name;
};

static SRWLOCK met_lock = SRWLOCK_INIT;
static met_entry* met = nullptr;
static size_t met_count = 0;
static size_t met_capacity = 0;

static bool remember_entry(uint64_t number, const wchar16* name, uint64_t size) {
  wchar16* copy = _wcsdup(name);
  if (copy == nullptr) {
    return false;
  }
  AcquireSRWLockExclusive(&met_lock);
  bool room = met_count < met_capacity;
  if (!room) {
    size_t capacity = met_capacity == 0 ? 256 : 2 * met_capacity;
    met_entry* grown = static_cast<met_entry*>(realloc(met, capacity * sizeof *met));
    if (grown != nullptr) {
      met = grown;
      met_capacity = capacity;
      room = true;
    }
  }
  if (room) {
    met[met_count].number = number;
    met[met_count].size = size;
    met[met_count].name = copy;
    met_count++;
  }
  ReleaseSRWLockExclusive(&met_lock);
  if (!room) {
    free(copy);
  }
  return room;
}

static int by_number(const void* a, const void* b) {
  uint64_t x = static_cast<const met_entry*>(a)->number;
  uint64_t y = static_cast<const met_entry*>(b)->number;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Hands the entries met to the listener in archive order, then forgets them.
static void tell_listener(bool unpacked) {
  if (unpacked && unpack_entry_listener != nullptr) {
    qsort(met, met_count, sizeof *met, by_number);
    for (size_t i = 0; i < met_count; i++) {
      unpack_entry_listener(met[i].name, met[i].size);
    }
  }
  for (size_t i = 0; i < met_count; i++) {
    free(met[i].name);
  }
  free(met);
  met = nullptr;
  met_count = 0;
  met_capacity = 0;
}

// The target directory and an entry's name; false when they do not fit (the
// stream's unpacking then stops at the same limit).
static bool join_entry_path(wchar16* path, const wchar16* name) {
  size_t target = wide_length(target_directory);
  size_t length = wide_length(name);
  if (target + 1 + length >= entry_path_capacity) {
    return false;
  }
  memcpy(path, target_directory, target * sizeof(wchar16));
  path[target] = L'\\';
  memcpy(path + target + 1, name, (length + 1) * sizeof(wchar16));
  return true;
}

static bool open_entry(void*, uint64_t number, const wchar16* name, uint64_t size, uint64_t offset,
                       bool continued, void** file) {
  unpack_stop_point();
  wchar16 path[entry_path_capacity];
  if (!join_entry_path(path, name)) {
    return false;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (continued) {
    handle = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (handle != INVALID_HANDLE_VALUE && !SetFilePointerEx(handle, at, nullptr, FILE_BEGIN)) {
      CloseHandle(handle);
      return false;
    }
  } else {
    if (number == 0) {
      if (wide_length(path) >= main_library_path_capacity) {
        return false;
      }
      copy_wide_bounded(main_library_path, path, main_library_path_capacity);
    }
    if (!claim_entry_name(name) ||
        (unpack_entry_listener != nullptr && !remember_entry(number, name, size))) {
      return false;
    }
    // A folder that could not be made shows up as the creation failure below.
    ensure_parent_directories(path);
    if (trace_enabled) {
      unpack_trace_file(path, size);
    }
    handle = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
    InterlockedExchangeAdd64(reinterpret_cast<volatile LONG64*>(&unpack_bytes_written),
                             static_cast<LONG64>(2 * (wide_length(name) + 1) + 8));
  }
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  *file = handle;
  return true;
}

static bool write_entry_bytes(void*, void* file, const unsigned char* bytes, uint64_t count) {
  // count is at most one decoding window (128 KiB): one call.
  DWORD written = 0;
  if (!WriteFile(static_cast<HANDLE>(file), bytes, static_cast<DWORD>(count), &written, nullptr) ||
      written != count) {
    return false;
  }
  InterlockedExchangeAdd64(reinterpret_cast<volatile LONG64*>(&unpack_bytes_written),
                           static_cast<LONG64>(count));
  if (unpack_progress_hook != nullptr) {
    unpack_progress_hook();
  }
  return true;
}

static void close_entry(void*, void* file) {
  CloseHandle(static_cast<HANDLE>(file));
}

static const unsigned char* map_frame(void* context, uint64_t offset, uint64_t size,
                                      const void** token) {
  return payload_view_map(static_cast<const payload_view*>(context), offset, size, token);
}

static void unmap_frame(void*, const void* token) {
  payload_view_unmap(token);
}

// Removes what a failed attempt wrote: every entry of the target directory, with
// the link-safe walk. Whatever is held open without delete sharing stays (in
// cache mode the completion record, which the cache starts anew).
static void empty_target_directory() {
  wchar16 pattern[target_directory_capacity + 2];
  copy_wide_bounded(pattern, target_directory, target_directory_capacity + 2);
  append_wide_bounded(pattern, L"\\*", target_directory_capacity + 2);
  // The names first, then the removals: a folder is not changed while it is read.
  wchar16* names = nullptr;
  size_t used = 0;
  size_t capacity = 0;
  WIN32_FIND_DATAW found;
  HANDLE find =
      FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) {
        continue;
      }
      size_t length = wide_length(found.cFileName) + 1;
      if (used + length > capacity) {
        size_t grown_capacity = capacity == 0 ? 4096 : 2 * capacity;
        while (used + length > grown_capacity) {
          grown_capacity *= 2;
        }
        wchar16* grown = static_cast<wchar16*>(realloc(names, grown_capacity * sizeof(wchar16)));
        if (grown == nullptr) {
          break;  // what is not removed now is overwritten by the stream's pass
        }
        names = grown;
        capacity = grown_capacity;
      }
      memcpy(names + used, found.cFileName, length * sizeof(wchar16));
      used += length;
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  wchar16 path[entry_path_capacity];
  for (size_t at = 0; at < used; at += wide_length(names + at) + 1) {
    if (join_entry_path(path, names + at)) {
      tree_removal removal;
      remove_tree(path, 0, &removal);
    }
  }
  free(names);
  forget_made_directories();
}

indexed_outcome unpack_indexed_payload(const unsigned char* resource, uint64_t size) {
  frame_index index;
  if (!payload_find_frame_index(resource, size, &index)) {
    return indexed_none;
  }
  // Each frame is read through a view of its own, unmapped once it is decoded
  // (payload/resources/payload_view.h); the image's copy is read when there is none.
  payload_view view;
  bool viewed = payload_view_open(resource, size, index.frames_end, &view);
  unpack_bytes_written = 0;
  unpack_bytes_expected = index.archive_size;
  frame_unpack_sink sink = {
      &view, open_entry, write_entry_bytes, close_entry, viewed ? map_frame : nullptr, unmap_frame};
  forget_entry_names();
  stage_mark("frames_begin");
  bool unpacked = unpack_indexed_frames(&index, unpack_thread_count(), &sink);
  stage_mark("frames_end");
  forget_entry_names();
  payload_view_close(&view);
  tell_listener(unpacked);
  if (!unpacked) {
    empty_target_directory();
    main_library_path[0] = 0;
    unpack_bytes_written = 0;
    return indexed_failed;
  }
  unpack_bytes_written = index.archive_size;  // the terminator's two bytes too
  if (trace_enabled) {
    unpack_trace_summary();
  }
  return indexed_unpacked;
}
