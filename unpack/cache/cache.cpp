// The cache folder; see cache.h. Its lock files are in cache_locks.h, its
// check in cache_check.cpp, the sweep beside it in cache_sweep.h.
#include "unpack/cache/cache.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "base/bounded.h"
#include "base/process_end.h"
#include "base/process_identity.h"
#include "base/report/report.h"
#include "base/system/environment.h"
#include "base/trace/trace.h"
#include "payload/reader.h"
#include "payload/resources/fingerprint.h"
#include "unpack/cache/cache_format.h"
#include "unpack/cache/cache_locks.h"
#include "unpack/cache/cache_sweep.h"
#include "unpack/write/unpack.h"

wchar16 cache_folder[target_directory_capacity];

wchar16 cache_staging_folder[target_directory_capacity];
HANDLE cache_folder_lock = nullptr;
HANDLE cache_staging_lock = nullptr;
bool cache_staging_forsaken = false;
bool cache_sweep_wanted = true;

// Record writing: entries are gathered here and written when it fills.
static HANDLE record_file = INVALID_HANDLE_VALUE;
static unsigned char record_buffer[65536];
static size_t record_fill = 0;
static uint64_t record_hash = cache_record_hash_start;
static uint64_t record_entries = 0;
static wchar16 record_path[cache_path_capacity];

static void write_record_bytes(const unsigned char* bytes, size_t count) {
  DWORD written = 0;
  if (!WriteFile(record_file, bytes, static_cast<DWORD>(count), &written, nullptr) ||
      written != count) {
    DWORD error = GetLastError();
    exit_with_path_error("Error, couldn't write completion record", record_path, error);
  }
}

static void record_put(const unsigned char* bytes, size_t count) {
  record_hash = cache_record_hash(record_hash, bytes, count);
  if (record_fill + count > sizeof record_buffer) {
    write_record_bytes(record_buffer, record_fill);
    record_fill = 0;
  }
  memcpy(record_buffer + record_fill, bytes, count);
  record_fill += count;
}

// Takes every entry while unpacking into a staging folder (see
// unpack_entry_listener).
static void cache_record_add(const wchar16* name, uint64_t size) {
  // The record lives at the top of the folder; a file of its name there would
  // take its place.
  if (_wcsicmp(name, cache_record_name) == 0) {
    exit_with_message("Error, attached data holds a file named '.kaprix-complete'.");
  }
  unsigned char entry[cache_record_entry_max_size];
  record_put(entry, cache_record_put_entry(entry, name, size));
  record_entries++;
}

static void open_record() {
  copy_wide_bounded(record_path, cache_staging_folder, cache_path_capacity);
  append_wide_bounded(record_path, W16("\\"), cache_path_capacity);
  append_wide_bounded(record_path, cache_record_name, cache_path_capacity);
  record_file = CreateFileW(record_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (record_file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    exit_with_path_error("Error, couldn't write completion record", record_path, error);
  }
  unsigned char header[cache_record_header_size];
  record_put(header, cache_record_put_header(header, payload_fingerprint));
}

// The end mark, the count and the hash, written and flushed: from here on the
// folder passes for complete, and only then does it get its final name.
static void finish_record() {
  unsigned char end[cache_record_end_size];
  record_put(end, cache_record_put_end(end, record_entries));
  unsigned char hash[8];
  cache_record_put_hash(hash, record_hash);
  write_record_bytes(record_buffer, record_fill);
  write_record_bytes(hash, sizeof hash);
  if (!FlushFileBuffers(record_file)) {
    DWORD error = GetLastError();
    exit_with_path_error("Error, couldn't write completion record", record_path, error);
  }
  CloseHandle(record_file);
  record_file = INVALID_HANDLE_VALUE;
}

// Unpacks the whole payload into a new staging folder beside the cache folder:
// "<cache folder>.<process id>_<start time>", owner-only, locked by this
// process from before it exists until it is renamed or removed.
static void unpack_into_staging(const unsigned char* payload, uint64_t payload_size) {
  copy_wide_bounded(cache_staging_folder, cache_folder, target_directory_capacity);
  append_wide_bounded(cache_staging_folder, W16("."), target_directory_capacity);
  append_process_id(cache_staging_folder, target_directory_capacity);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  wchar16 ticks[32];
  swprintf(ticks, 32, L"_%llu",
           (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  append_wide_bounded(cache_staging_folder, ticks, target_directory_capacity);

  DWORD error = 0;
  cache_staging_lock = open_lock_shared(cache_staging_folder, GENERIC_READ | DELETE, 0, &error);
  if (cache_staging_lock == nullptr) {
    exit_with_path_error("Error, couldn't lock cache folder", cache_staging_folder, error);
  }
  copy_wide_bounded(target_directory, cache_staging_folder, target_directory_capacity);
  TRACE("cache", "unpacking into the staging folder %ls", cache_staging_folder);
  error = create_private_directory(cache_staging_folder);
  if (error != ERROR_SUCCESS) {
    exit_with_path_error("Error, couldn't create cache folder", cache_staging_folder, error);
  }
  open_record();
  unpack_entry_listener = cache_record_add;
  payload_reader_open(payload + payload_magic_size, payload_size - payload_magic_size);
  // The second core decodes while this thread writes, as in temp mode (or every
  // core, with a frame index).
  unpack_start_decoding();
  unpack_payload(false);
  payload_reader_close();
  unpack_entry_listener = nullptr;
  if (main_library_path[0] == 0) {
    exit_with_message("Error, attached data holds no main library.");
  }
  finish_record();
}

// The cache folder is there but not valid. Removes it when nobody uses it;
// false when it is in use or could not be removed.
static bool remove_invalid_cache_folder() {
  wchar16 lock[cache_path_capacity];
  lock_path_of(lock, cache_folder);
  HANDLE exclusive = take_lock_exclusive_soon(lock, OPEN_ALWAYS);
  if (exclusive == nullptr) {
    return false;
  }
  wchar16 unused[main_library_path_capacity];
  // Another start may have made it valid since it was checked.
  bool removed =
      cache_folder_is_valid(cache_folder, unused) || remove_cache_folder(cache_folder, 0);
  CloseHandle(exclusive);
  return removed;
}

bool expand_at_local_app_data_variable(wchar16* folder, const wchar16* spec) {
  // A drive path or a share: anything else is no place to look.
  wchar16* hint = read_environment_variable("LOCALAPPDATA");
  if (hint == nullptr || !((hint[0] != 0 && hint[1] == L':' && hint[2] == L'\\') ||
                           (hint[0] == L'\\' && hint[1] == L'\\'))) {
    return false;
  }
  size_t length = wide_length(hint);
  while (length > 0 && hint[length - 1] == L'\\') {
    hint[--length] = 0;
  }
  if (length + 1 >= target_directory_capacity) {
    return false;
  }
  // The spec with the variable's value in place of its first placeholder.
  copy_wide_bounded(folder, hint, target_directory_capacity);
  return expand_target_spec(folder + length, spec + wide_length(cache_root_placeholder),
                            target_directory_capacity - length);
}

void run_from_cache_folder(const wchar16* folder, const wchar16* main_library, HANDLE lock) {
  copy_wide_bounded(target_directory, folder, target_directory_capacity);
  copy_wide_bounded(main_library_path, main_library, main_library_path_capacity);
  cache_folder_lock = lock;
  keep_lock_for_run(lock);
}

void decide_repeat_sweep() {
  cache_sweep_wanted = product_changed_since_sweep();
  TRACE("cache", "sweep %s",
        cache_sweep_wanted ? "wanted: the product folder changed since the last one"
                           : "left out: nothing new since the last one");
}

bool use_cache_folder_at_hint() {
  if (!expand_at_local_app_data_variable(cache_folder, cache_spec)) {
    return false;
  }
  TRACE("cache", "looking first where LOCALAPPDATA points: %ls", cache_folder);
  return use_valid_cache_folder();
}

bool use_valid_cache_folder() {
  if (GetFileAttributesW(cache_folder) == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  wchar16 main_library[main_library_path_capacity];
  DWORD error = 0;
  HANDLE lock = open_lock_shared(cache_folder, cache_folder_lock_access,
                                 cache_lock_wait_milliseconds, &error);
  if (lock == nullptr) {
    TRACE("cache", "its lock cannot be shared (error %lu)", error);
    return false;
  }
  if (!cache_folder_is_valid(cache_folder, main_library)) {
    CloseHandle(lock);
    return false;
  }
  run_from_cache_folder(cache_folder, main_library, lock);
  decide_repeat_sweep();
  return true;
}

void ensure_product_folder(const wchar16* folder) {
  if (!ensure_parent_directories(folder)) {
    DWORD error = GetLastError();
    wchar16 product[target_directory_capacity];
    copy_wide_bounded(product, folder, target_directory_capacity);
    *wcsrchr(product, L'\\') = 0;
    exit_with_path_error("Error, couldn't create cache folder", product, error);
  }
}

void prepare_cache_folder(const unsigned char* payload, uint64_t payload_size) {
  wchar16 main_library[main_library_path_capacity];
  DWORD error = 0;
  TRACE("cache", "folder %ls", cache_folder);
  // The product's folder, where the lock files lie, on a first start ever.
  ensure_product_folder(cache_folder);
  cache_folder_lock = open_lock_shared(cache_folder, cache_folder_lock_access,
                                       cache_lock_wait_milliseconds, &error);
  if (cache_folder_lock == nullptr && error != ERROR_SHARING_VIOLATION) {
    exit_with_path_error("Error, couldn't lock cache folder", cache_folder, error);
  }
  if (cache_folder_lock != nullptr && cache_folder_is_valid(cache_folder, main_library)) {
    run_from_cache_folder(cache_folder, main_library, cache_folder_lock);
    return;
  }
  // Not held while unpacking, so that a start that finds the folder invalid
  // can have it alone for a moment and replace it.
  if (cache_folder_lock != nullptr) {
    CloseHandle(cache_folder_lock);
    cache_folder_lock = nullptr;
  }

  unpack_into_staging(payload, payload_size);
  for (int attempt = 0; attempt < 3; attempt++) {
    cache_folder_lock = open_lock_shared(cache_folder, cache_folder_lock_access,
                                         cache_lock_wait_milliseconds, &error);
    if (cache_folder_lock == nullptr) {
      break;
    }
    // Fails when anything is at the final name: of many first starts, exactly
    // one rename wins.
    if (MoveFileExW(cache_staging_folder, cache_folder, 0)) {
      TRACE("cache", "staging folder renamed into place: %ls", cache_folder);
      const wchar16* name = main_library_path + wide_length(cache_staging_folder) + 1;
      copy_wide_bounded(main_library, cache_folder, main_library_path_capacity);
      append_wide_bounded(main_library, W16("\\"), main_library_path_capacity);
      append_wide_bounded(main_library, name, main_library_path_capacity);
      delete_lock_file(cache_staging_lock);
      cache_staging_lock = nullptr;
      run_from_cache_folder(cache_folder, main_library, cache_folder_lock);
      return;
    }
    if (cache_folder_is_valid(cache_folder, main_library)) {
      TRACE("cache", "another start's folder won the rename: running from it");
      cache_staging_forsaken = true;
      run_from_cache_folder(cache_folder, main_library, cache_folder_lock);
      return;
    }
    CloseHandle(cache_folder_lock);
    cache_folder_lock = nullptr;
    // Nothing there, yet the rename failed: nothing to replace.
    if (GetFileAttributesW(cache_folder) == INVALID_FILE_ATTRIBUTES ||
        !remove_invalid_cache_folder()) {
      break;
    }
  }
  // The cache folder stays unusable for now (in use while invalid): this run
  // uses the staging folder, complete as it is; a later start removes it once
  // nothing runs from it.
  TRACE("cache", "the folder is in use while not valid: running from the staging folder");
  keep_lock_for_run(cache_staging_lock);
}
