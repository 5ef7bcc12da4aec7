// The sweep beside the cache folder; see cache_sweep.h.
#include "unpack/cache/cache_sweep.h"

#include <wchar.h>

#include "base/bounded.h"
#include "base/report/report_end.h"
#include "base/trace/trace.h"
#include "unpack/cache/cache.h"
#include "unpack/cache/cache_format.h"
#include "unpack/cache/cache_locks.h"
#include "unpack/run_lock.h"

static HANDLE sweep_thread = nullptr;

// The sweep starts no new removal after this long, and the end of the run waits
// for it at most this long.
static const ULONGLONG sweep_budget_milliseconds = 5000;
static const DWORD sweep_final_wait_milliseconds = 3000;

bool product_changed_since_sweep() {
  FILETIME stamp;
  if (!GetFileTime(cache_folder_lock, nullptr, nullptr, &stamp)) {
    return true;
  }
  wchar16 product[target_directory_capacity];
  copy_wide_bounded(product, cache_folder, target_directory_capacity);
  wchar16* last_backslash = wcsrchr(product, L'\\');
  if (last_backslash == nullptr) {
    return true;
  }
  *last_backslash = 0;
  WIN32_FILE_ATTRIBUTE_DATA product_data;
  if (!GetFileAttributesExW(product, GetFileExInfoStandard, &product_data)) {
    return true;
  }
  return CompareFileTime(&product_data.ftLastWriteTime, &stamp) >= 0;
}

// Removes what lies beside the cache folder and is ours but unused. True when
// it went through every entry and nothing of ours is left beside the folder.
static bool sweep_product_folder(ULONGLONG deadline) {
  wchar16 pattern[cache_path_capacity];
  wcscpy(pattern, cache_folder);
  wchar16* last_backslash = wcsrchr(pattern, L'\\');
  if (last_backslash == nullptr) {
    return false;
  }
  const wchar16* own_name = cache_folder + (last_backslash - pattern) + 1;
  const wchar16* staging_name =
      cache_staging_folder[0] != 0 && cache_staging_lock != nullptr && !cache_staging_forsaken
          ? cache_staging_folder + (last_backslash - pattern) + 1
          : nullptr;
  size_t product_length = static_cast<size_t>(last_backslash - pattern);
  wcscpy(last_backslash, W16("\\*"));
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    return false;
  }
  bool clean = true;
  do {
    if (GetTickCount64() > deadline) {
      clean = false;
      break;
    }
    bool is_lock = false;
    if (!cache_name_is_ours(found.cFileName, &is_lock)) {
      continue;
    }
    wchar16 folder[cache_path_capacity];
    size_t name_length = wide_length(found.cFileName);
    if (product_length + 1 + name_length + 1 > target_directory_capacity) {
      clean = false;
      continue;
    }
    wcscpy(folder, pattern);
    folder[product_length] = L'\\';
    wcscpy(folder + product_length + 1, found.cFileName);
    if (is_lock) {
      folder[product_length + 1 + name_length - wide_length(run_lock_suffix)] = 0;
    }
    const wchar16* folder_name = folder + product_length + 1;
    if (wcscmp(folder_name, own_name) == 0 ||
        (staging_name != nullptr && wcscmp(folder_name, staging_name) == 0)) {
      continue;
    }
    DWORD attributes = GetFileAttributesW(folder);
    if (is_lock
            ? attributes != INVALID_FILE_ATTRIBUTES
            : attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
                  (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // A lock file whose folder exists is dealt with through the folder; a
      // folder of ours is never a link or a file.
      continue;
    }
    wchar16 lock[cache_path_capacity];
    wcscpy(lock, folder);
    wcscat(lock, run_lock_suffix);
    // A folder without a lock file is not taken for ours.
    HANDLE exclusive = take_lock_exclusive(lock, OPEN_EXISTING);
    if (exclusive == nullptr) {
      // In use (or gone since the listing): a later start looks again.
      TRACE("sweep", "%ls: in use (error %lu), left", found.cFileName, GetLastError());
      clean = false;
      continue;
    }
    if (is_lock || remove_cache_folder(folder, deadline)) {
      TRACE("sweep", "%ls: removed", found.cFileName);
      delete_lock_file(exclusive);
    } else {
      TRACE("sweep", "%ls: not all removed, lock kept", found.cFileName);
      clean = false;
      CloseHandle(exclusive);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return clean;
}

static DWORD WINAPI sweep(void*) {
  // Low priority for processor and disk: the application comes first.
  SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
  ULONGLONG deadline = GetTickCount64() + sweep_budget_milliseconds;
  FILETIME began;
  GetSystemTimeAsFileTime(&began);
  bool clean = true;
  if (cache_staging_forsaken) {
    if (remove_cache_folder(cache_staging_folder, deadline)) {
      delete_lock_file(cache_staging_lock);
    } else {
      clean = false;
      CloseHandle(cache_staging_lock);
    }
    cache_staging_lock = nullptr;
  }
  bool swept = sweep_product_folder(deadline);
  TRACE("sweep", "done: %s",
        swept && clean ? "nothing of ours left beside the folder"
                       : "something is left for a later start");
  if (swept && clean && cache_folder_lock != nullptr) {
    // The time it began, not ended: what appeared meanwhile, and the sweep's
    // own removals, leave the product folder newer, and the next start looks
    // once more.
    SetFileTime(cache_folder_lock, nullptr, nullptr, &began);
  }
  return 0;
}

void start_cache_sweep() {
  if (!cache_sweep_wanted || sweep_thread != nullptr) {
    return;
  }
  sweep_thread = CreateThread(nullptr, 0, sweep, nullptr, 0, nullptr);
}

// A start that ends with an error (a damaged payload, a full disk) sweeps
// before it goes: the staging folders of earlier failed starts never pile up.
static void sweep_before_error_exit() {
  if (cache_folder[0] != 0) {
    start_cache_sweep();
  }
  finish_cache_sweep();
}

void sweep_cache_on_errors() {
  report_hook_before_exit = sweep_before_error_exit;
}

void finish_cache_sweep() {
  if (sweep_thread != nullptr) {
    WaitForSingleObject(sweep_thread, sweep_final_wait_milliseconds);
    CloseHandle(sweep_thread);
    sweep_thread = nullptr;
  }
}
