// The stable folder and the swap that puts a new version into it; see
// stable_folder.h.
#include "unpack/cache/stable_folder.h"

#include <wchar.h>

#include "base/bounded.h"
#include "base/report/report.h"
#include "base/trace/trace.h"
#include "unpack/cache/cache.h"
#include "unpack/cache/cache_base.h"
#include "unpack/cache/cache_format.h"
#include "unpack/cache/cache_locks.h"
#include "unpack/cache/cache_sweep.h"
#include "unpack/write/unpack.h"

wchar16 stable_folder[target_directory_capacity];
void (*stable_swap_step_hook)(const char* step) = nullptr;

// The old version while the new one takes its place.
static wchar16 stable_aside[cache_path_capacity];

static void swap_step(const char* step) {
  TRACE("cache", "swap: %s", step);
  if (stable_swap_step_hook != nullptr) {
    stable_swap_step_hook(step);
  }
}

static bool exists(const wchar16* path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Only such a folder is ever renamed: a rename of a link could take what it
// points to along, wherever that is.
static bool is_plain_folder(const wchar16* path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool interrupted_swap_finished(const wchar16* stable, const wchar16* aside) {
  if (!exists(aside)) {
    return true;
  }
  if (!exists(stable) && is_plain_folder(aside)) {
    // Stopped between the two renames: the old version is whole, the new one
    // still at its versioned name, where a start of its build finds it.
    if (!MoveFileExW(aside, stable, 0)) {
      DWORD error = GetLastError();
      TRACE("cache", "the old version cannot go back into place (error %lu)", error);
      return false;
    }
    TRACE("cache", "an interrupted swap undone: the old version is back at %ls", stable);
    return true;
  }
  // Stopped before the old version was removed: the new one is in place (or
  // something that is no folder of ours was planted at the name).
  bool gone = remove_cache_folder(aside, 0);
  TRACE("cache", "the old version left by an interrupted swap: %s",
        gone ? "removed" : "not all removed, a later start tries again");
  return gone;
}

// Runs from the stable folder when it holds this build: its lock shared first,
// so that no swap can begin once the check has passed.
static bool run_from_stable_folder_when_valid() {
  DWORD error = 0;
  HANDLE lock = open_lock_shared(stable_folder, cache_folder_lock_access,
                                 cache_lock_wait_milliseconds, &error);
  if (lock == nullptr) {
    TRACE("cache", "the stable folder's lock cannot be shared (error %lu)", error);
    return false;
  }
  wchar16 main_library[main_library_path_capacity];
  if (!cache_folder_is_valid(stable_folder, main_library)) {
    CloseHandle(lock);
    return false;
  }
  run_from_cache_folder(stable_folder, main_library, lock);
  return true;
}

// The versioned cache folder (valid, its lock held alone through source_lock)
// into the stable folder's place, the stable folder's lock held alone and
// nothing aside. Takes source_lock: its lock file is deleted once its folder
// has moved, otherwise it is let go.
static bool swap_into_place(HANDLE source_lock) {
  if (!flush_cache_folder(cache_folder)) {
    CloseHandle(source_lock);
    return false;
  }
  if (exists(stable_folder) && !is_plain_folder(stable_folder) &&
      !remove_cache_folder(stable_folder, 0)) {
    // A link or a file planted there is removed as itself, never moved.
    TRACE("cache", "what is at the stable folder's name cannot be removed");
    CloseHandle(source_lock);
    return false;
  }
  bool had_old = exists(stable_folder);
  if (had_old) {
    if (!MoveFileExW(stable_folder, stable_aside, 0)) {
      DWORD error = GetLastError();
      TRACE("cache", "the old version cannot be moved aside (error %lu)", error);
      CloseHandle(source_lock);
      return false;
    }
    swap_step("moved-aside");
  }
  if (!MoveFileExW(cache_folder, stable_folder, 0)) {
    DWORD error = GetLastError();
    TRACE("cache", "the new version cannot be moved into place (error %lu)", error);
    if (had_old && !MoveFileExW(stable_aside, stable_folder, 0)) {
      error = GetLastError();
      // Left aside whole: the next start that holds the folder puts it back.
      TRACE("cache", "the old version stays aside (error %lu)", error);
    }
    CloseHandle(source_lock);
    return false;
  }
  delete_lock_file(source_lock);
  swap_step("moved-in");
  if (had_old) {
    bool gone = remove_cache_folder(stable_aside, 0);
    TRACE("cache", "the old version: %s", gone ? "removed" : "not all removed, left for later");
  }
  TRACE("cache", "swapped: %ls now holds this build", stable_folder);
  return true;
}

// With nobody running from the stable folder: an interrupted swap finished,
// then this build's versioned folder, when it is whole and unused, swapped in.
// True when the stable folder holds this build afterwards.
static bool swap_when_free() {
  wchar16 lock[cache_path_capacity];
  lock_path_of(lock, stable_folder);
  HANDLE stable_lock = take_lock_exclusive_soon(lock, OPEN_ALWAYS);
  if (stable_lock == nullptr) {
    TRACE("cache", "the stable folder is in use: no swap this time");
    return false;
  }
  bool done = false;
  wchar16 main_library[main_library_path_capacity];
  if (interrupted_swap_finished(stable_folder, stable_aside)) {
    done = cache_folder_is_valid(stable_folder, main_library);
    if (!done) {
      // A folder without its lock file is not provably ours: not moved.
      lock_path_of(lock, cache_folder);
      HANDLE source_lock = take_lock_exclusive(lock, OPEN_EXISTING);
      if (source_lock == nullptr) {
        TRACE("cache", "this build's versioned folder is missing or in use: no swap this time");
      } else if (!cache_folder_is_valid(cache_folder, main_library)) {
        CloseHandle(source_lock);
      } else {
        done = swap_into_place(source_lock);
      }
    }
  }
  CloseHandle(stable_lock);
  return done;
}

static void prepare_stable_folder(const unsigned char* payload, uint64_t payload_size, bool copy) {
  TRACE("cache", "stable folder %ls", stable_folder);
  ensure_product_folder(stable_folder);
  if (!copy && exists(stable_aside)) {
    swap_when_free();
  }
  if (run_from_stable_folder_when_valid()) {
    return;
  }
  // This build whole at its versioned name first (checked, or unpacked), and
  // run from there when the stable folder cannot take it now.
  prepare_cache_folder(payload, payload_size);
  if (copy || wcscmp(target_directory, cache_folder) != 0) {
    return;
  }
  // Let go, so that the swap can tell whether any other run uses it.
  CloseHandle(cache_folder_lock);
  cache_folder_lock = nullptr;
  swap_step("staged");
  if (swap_when_free() && run_from_stable_folder_when_valid()) {
    return;
  }
  // Held again (it may be unpacked anew if it went in the moment between).
  prepare_cache_folder(payload, payload_size);
}

static void form_aside_path() {
  copy_wide_bounded(stable_aside, stable_folder, cache_path_capacity);
  append_wide_bounded(stable_aside, stable_aside_suffix, cache_path_capacity);
}

// A repeat start's way in, both folders expanded: only the stable folder as it
// stands, holding this build with nothing aside; anything else is left to
// prepare_stable_folder.
static bool use_valid_stable_folder() {
  if (!exists(stable_folder)) {
    return false;
  }
  form_aside_path();
  if (exists(stable_aside) || !run_from_stable_folder_when_valid()) {
    return false;
  }
  decide_repeat_sweep();
  return true;
}

// Where LOCALAPPDATA points first; anything but a valid stable folder there is
// left to the shell's folder.
static bool use_stable_folder_at_hint() {
  if (!expand_at_local_app_data_variable(stable_folder, stable_spec) ||
      !expand_at_local_app_data_variable(cache_folder, cache_spec)) {
    return false;
  }
  TRACE("cache", "looking first where LOCALAPPDATA points: %ls", stable_folder);
  return use_valid_stable_folder();
}

void prepare_stable_run(const unsigned char* payload, uint64_t payload_size, bool copy) {
  // Below a chosen base (the packer's template or the administrator's
  // variable), both folders; the local application data is not looked at.
  if (expand_cache_folder_in_base()) {
    expand_stable_folder_in_base(stable_folder, stable_spec);
    if (use_valid_stable_folder()) {
      return;
    }
  } else {
    if (use_stable_folder_at_hint()) {
      return;
    }
    if (!expand_target_spec(cache_folder, cache_spec, target_directory_capacity)) {
      exit_with_spec_error(cache_spec);
    }
    if (!expand_target_spec(stable_folder, stable_spec, target_directory_capacity)) {
      exit_with_spec_error(stable_spec);
    }
  }
  form_aside_path();
  prepare_stable_folder(payload, payload_size, copy);
}
