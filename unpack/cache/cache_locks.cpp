// The lock files beside the cache folders; see cache_locks.h.
#include "unpack/cache/cache_locks.h"

#include <wchar.h>

#include "base/bounded.h"
#include "unpack/cache/cache_format.h"
#include "unpack/remove_tree.h"
#include "unpack/run_lock.h"

// A remover holds a lock only while it deletes; sharing it is tried again this
// often meanwhile.
static const DWORD lock_retry_milliseconds = 20;
// Taking a lock for oneself needs it unused; starts that only check the folder
// hold it for a moment, so a few short tries are enough.
static const int exclusive_tries = 10;
static const DWORD exclusive_retry_milliseconds = 10;

void lock_path_of(wchar16* lock, const wchar16* folder) {
  copy_wide_bounded(lock, folder, cache_path_capacity);
  append_wide_bounded(lock, run_lock_suffix, cache_path_capacity);
}

HANDLE open_lock_shared(const wchar16* folder, DWORD access, DWORD wait, DWORD* error) {
  wchar16 lock[cache_path_capacity];
  lock_path_of(lock, folder);
  SECURITY_ATTRIBUTES not_inherited = {sizeof not_inherited, nullptr, FALSE};
  for (DWORD waited = 0;; waited += lock_retry_milliseconds) {
    HANDLE handle = CreateFileW(lock, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &not_inherited,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      return handle;
    }
    *error = GetLastError();
    if (*error != ERROR_SHARING_VIOLATION || waited >= wait) {
      return nullptr;
    }
    Sleep(lock_retry_milliseconds);
  }
}

HANDLE take_lock_exclusive(const wchar16* lock, DWORD disposition) {
  HANDLE handle = CreateFileW(lock, GENERIC_READ | DELETE, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

HANDLE take_lock_exclusive_soon(const wchar16* lock, DWORD disposition) {
  HANDLE exclusive = nullptr;
  for (int i = 0; i < exclusive_tries && exclusive == nullptr; i++) {
    if (i > 0) {
      Sleep(exclusive_retry_milliseconds);
    }
    exclusive = take_lock_exclusive(lock, disposition);
  }
  return exclusive;
}

void delete_lock_file(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(handle);
}

void keep_lock_for_run(HANDLE handle) {
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

bool remove_cache_folder(const wchar16* folder, unsigned long long deadline) {
  tree_removal removal;
  DWORD attributes = GetFileAttributesW(folder);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    wchar16 record[cache_path_capacity];
    size_t length = wide_length(folder);
    if (length + 1 + wide_length(cache_record_name) + 1 > cache_path_capacity) {
      return false;
    }
    wcscpy(record, folder);
    record[length] = L'\\';
    wcscpy(record + length + 1, cache_record_name);
    // Through the walk too: a record planted as a link goes as a link.
    remove_tree(record, deadline, &removal);
    if (!removal.gone) {
      return false;
    }
  }
  remove_tree(folder, deadline, &removal);
  return removal.gone;
}
