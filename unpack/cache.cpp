// The cache folder; see cache.h.
//
// Lock protocol. Beside each folder of ours lies "<folder>.lock". Shared use:
// opened with read and write sharing but no delete sharing, held until the
// process ends. Exclusive use: opened with no sharing at all, which succeeds
// only while nobody holds it, and then keeps every other opener out until it
// is closed. The lock file itself is deleted only under exclusive use, after
// its folder is gone; a lock file whose folder could not be removed stays,
// released, so that a later start can finish the job.
//
// The main thread validates, unpacks and renames; the sweep thread removes.
// They share only the staging folder's name and lock, handed over before the
// thread starts.
#include "unpack/cache.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "base/bounded.h"
#include "base/environment.h"
#include "base/process_end.h"
#include "base/process_identity.h"
#include "base/report.h"
#include "base/report_end.h"
#include "base/system_library.h"
#include "base/trace.h"
#include "payload/fingerprint.h"
#include "payload/reader.h"
#include "unpack/cache_format.h"
#include "unpack/remove_tree.h"
#include "unpack/unpack.h"

wchar16 cache_folder[target_directory_capacity];

// A folder path, a backslash or dot and a name or suffix.
static const size_t cache_path_capacity = target_directory_capacity + 1024;

static wchar16 staging_folder[target_directory_capacity];
static HANDLE folder_lock = nullptr;   // shared, on cache_folder
static HANDLE staging_lock = nullptr;  // shared with delete access, on staging_folder
static bool staging_forsaken = false;  // lost the race: the sweep removes it
static HANDLE sweep_thread = nullptr;
static bool sweep_wanted = true;  // false: a repeat start with nothing new to sweep

// Sharing the cache folder's lock is refused only while a remover holds it
// exclusively; it lets go once the folder is gone (a large application takes a
// second or two to delete).
static const DWORD lock_wait_milliseconds = 5000;
static const DWORD lock_retry_milliseconds = 20;
// Replacing an invalid folder needs it unused; starts that only check it hold
// the lock for a moment, so a few short tries are enough.
static const int exclusive_tries = 10;
static const DWORD exclusive_retry_milliseconds = 10;
// The sweep starts no new removal after this long, and the end of the run waits
// for it at most this long.
static const ULONGLONG sweep_budget_milliseconds = 5000;
static const DWORD sweep_final_wait_milliseconds = 3000;

// Record writing: entries are gathered here and written when it fills.
static HANDLE record_file = INVALID_HANDLE_VALUE;
static unsigned char record_buffer[65536];
static size_t record_fill = 0;
static uint64_t record_hash = cache_record_hash_start;
static uint64_t record_entries = 0;
static wchar16 record_path[cache_path_capacity];

static void lock_path_of(wchar16* lock, const wchar16* folder) {
  copy_wide_bounded(lock, folder, cache_path_capacity);
  append_wide_bounded(lock, run_lock_suffix, cache_path_capacity);
}

// Shared use of folder's lock file, made when missing; waits while a remover
// holds it. Null with *error when it cannot be had.
static HANDLE open_lock_shared(const wchar16* folder, DWORD access, DWORD wait, DWORD* error) {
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

// The sweep's stamp is written through the shared handle: attribute access is
// not subject to the sharing of the other holders.
static const DWORD folder_lock_access = GENERIC_READ | FILE_WRITE_ATTRIBUTES;

// A sweep that left nothing of ours beside the cache folder stamps the folder's
// lock file with the time it began. The product folder's own last-write time
// moves with every entry made, renamed or removed in it (the lock file's times
// do not move it), so while that time is still older than the stamp, nothing
// has appeared that a sweep could remove: a repeat start leaves the sweep out,
// whose thread and directory listing cost it about as much as checking the
// folder. Anything unsure (a time that cannot be read, equal times) sweeps.
static bool product_changed_since_sweep() {
  FILETIME stamp;
  if (!GetFileTime(folder_lock, nullptr, nullptr, &stamp)) {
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

// Exclusive use of the lock file named lock: null at once while anyone holds it
// (or, with OPEN_EXISTING, when there is none). Delete access, so that the lock
// file can be deleted through this handle once its folder is gone.
static HANDLE take_lock_exclusive(const wchar16* lock, DWORD disposition) {
  HANDLE handle = CreateFileW(lock, GENERIC_READ | DELETE, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Deletes the lock file held through handle (opened with delete access), then
// lets it go.
static void delete_lock_file(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(handle);
}

static void keep_lock_for_run(HANDLE handle) {
  // The application's own processes, started with handle inheritance, keep the
  // folder in use while they live.
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

// The ntdll functions that tell whose a folder is. Every process has ntdll
// loaded; the security functions of advapi32 would load that library, and all
// it brings, on every start.
typedef LONG(NTAPI* query_security_function)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR,
                                             ULONG, ULONG*);
typedef LONG(NTAPI* descriptor_owner_function)(PSECURITY_DESCRIPTOR, PSID*, BOOLEAN*);
typedef BOOLEAN(NTAPI* equal_sid_function)(PSID, PSID);

// The principals whose folders this process may run from: its user, the owner
// it gives new objects (process_user_sid, process_owner_sid), and the two that
// are above any user anyway, the Administrators group (S-1-5-32-544) and the
// system (S-1-5-18). Written out: revision, count, authority 5 (big-endian),
// then the sub-authorities (little-endian).
static unsigned char administrators_sid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
static unsigned char system_sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

// True when folder's owner is one of the trusted principals. A folder someone
// else made, wherever it lies, is never run from.
static bool owner_is_trusted(const wchar16* folder) {
  query_security_function query_security =
      reinterpret_cast<query_security_function>(ntdll_function("NtQuerySecurityObject"));
  descriptor_owner_function descriptor_owner =
      reinterpret_cast<descriptor_owner_function>(ntdll_function("RtlGetOwnerSecurityDescriptor"));
  equal_sid_function equal_sid =
      reinterpret_cast<equal_sid_function>(ntdll_function("RtlEqualSid"));
  void* user = process_user_sid();
  void* token_owner = process_owner_sid();
  if (query_security == nullptr || descriptor_owner == nullptr || equal_sid == nullptr ||
      user == nullptr || token_owner == nullptr) {
    return false;
  }
  HANDLE handle = CreateFileW(
      folder, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  // An owner and a descriptor around it: a SID is at most 68 bytes.
  union {
    SECURITY_DESCRIPTOR_RELATIVE header;
    unsigned char bytes[256];
  } descriptor;
  ULONG needed = 0;
  LONG status =
      query_security(handle, OWNER_SECURITY_INFORMATION, &descriptor, sizeof descriptor, &needed);
  CloseHandle(handle);
  PSID owner = nullptr;
  BOOLEAN defaulted = FALSE;
  if (status != 0 || descriptor_owner(&descriptor, &owner, &defaulted) != 0 || owner == nullptr) {
    return false;
  }
  return equal_sid(owner, user) || equal_sid(owner, token_owner) ||
         equal_sid(owner, administrators_sid) || equal_sid(owner, system_sid);
}

bool cache_folder_is_valid(const wchar16* folder, wchar16* main_library) {
  DWORD attributes = GetFileAttributesW(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !owner_is_trusted(folder)) {
    TRACE("cache", "%ls: not valid: %s", folder,
          attributes == INVALID_FILE_ATTRIBUTES              ? "not there"
          : !(attributes & FILE_ATTRIBUTE_DIRECTORY)         ? "not a folder"
          : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? "a link"
                                                             : "someone else's");
    return false;
  }
  wchar16 path[cache_path_capacity];
  copy_wide_bounded(path, folder, cache_path_capacity);
  append_wide_bounded(path, W16("\\"), cache_path_capacity);
  append_wide_bounded(path, cache_record_name, cache_path_capacity);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    TRACE("cache", "%ls: not valid: no completion record (error %lu)", folder, GetLastError());
    return false;
  }
  // Two narrow queries rather than GetFileInformationByHandle, which also asks
  // the volume for its serial number: under Wine that alone costs more than
  // checking every file's size.
  FILE_ATTRIBUTE_TAG_INFO tag;
  LARGE_INTEGER file_size;
  unsigned char* bytes = nullptr;
  uint64_t size = 0;
  bool read = GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
              !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
              GetFileSizeEx(file, &file_size);
  if (read) {
    size = static_cast<uint64_t>(file_size.QuadPart);
    read = size <= cache_record_max_size;
  }
  if (read) {
    bytes = static_cast<unsigned char*>(malloc(size > 0 ? size : 1));
    read = bytes != nullptr;
  }
  for (uint64_t done = 0; read && done < size;) {
    DWORD got = 0;
    read = ReadFile(file, bytes + done, static_cast<DWORD>(size - done), &got, nullptr) && got > 0;
    done += got;
  }
  CloseHandle(file);
  cache_record_cursor cursor;
  bool valid = read && cache_record_check(bytes, size, payload_fingerprint, &cursor);
  wchar16 name[entry_name_capacity];
  uint64_t listed_size = 0;
  bool first = true;
  while (valid && cache_record_next(&cursor, name, &listed_size)) {
    copy_wide_bounded(path, folder, cache_path_capacity);
    append_wide_bounded(path, W16("\\"), cache_path_capacity);
    append_wide_bounded(path, name, cache_path_capacity);
    WIN32_FILE_ATTRIBUTE_DATA data;
    valid = GetFileAttributesExW(path, GetFileExInfoStandard, &data) &&
            !(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            ((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == listed_size;
    if (!valid) {
      TRACE("cache", "%ls: not valid: %ls is missing or not of the listed %llu bytes", folder, name,
            static_cast<unsigned long long>(listed_size));
    }
    if (valid && first) {
      // As the unpacking does: a main library path that does not fit stops.
      copy_wide_bounded(main_library, path, main_library_path_capacity);
      first = false;
    }
  }
  free(bytes);
  TRACE("cache", "%ls: %s", folder,
        valid && !first  ? "valid: every listed file is there with its size"
        : !read          ? "not valid: the completion record cannot be read"
        : first && valid ? "not valid: the completion record lists no file"
        : first          ? "not valid: the completion record is damaged or of another payload"
                         : "not valid");
  return valid && !first;
}

// Removes a folder of ours, never following a link: the record first, so
// that a removal cut short never leaves a folder that passes for valid.
// Something planted at its name that is a link or a file is removed itself.
// deadline as for remove_tree (0: none); true when nothing is left.
static bool remove_cache_folder(const wchar16* folder, unsigned long long deadline) {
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
  copy_wide_bounded(record_path, staging_folder, cache_path_capacity);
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
  copy_wide_bounded(staging_folder, cache_folder, target_directory_capacity);
  append_wide_bounded(staging_folder, W16("."), target_directory_capacity);
  append_process_id(staging_folder, target_directory_capacity);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  wchar16 ticks[32];
  swprintf(ticks, 32, L"_%llu",
           (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  append_wide_bounded(staging_folder, ticks, target_directory_capacity);

  DWORD error = 0;
  staging_lock = open_lock_shared(staging_folder, GENERIC_READ | DELETE, 0, &error);
  if (staging_lock == nullptr) {
    exit_with_path_error("Error, couldn't lock cache folder", staging_folder, error);
  }
  copy_wide_bounded(target_directory, staging_folder, target_directory_capacity);
  TRACE("cache", "unpacking into the staging folder %ls", staging_folder);
  error = create_private_directory(staging_folder);
  if (error != ERROR_SUCCESS) {
    exit_with_path_error("Error, couldn't create cache folder", staging_folder, error);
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
  HANDLE exclusive = nullptr;
  for (int i = 0; i < exclusive_tries && exclusive == nullptr; i++) {
    if (i > 0) {
      Sleep(exclusive_retry_milliseconds);
    }
    exclusive = take_lock_exclusive(lock, OPEN_ALWAYS);
  }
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

bool use_cache_folder_at_hint() {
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
  // The cache spec with the variable's value in place of its first placeholder.
  copy_wide_bounded(cache_folder, hint, target_directory_capacity);
  if (!expand_target_spec(cache_folder + length, cache_spec + wide_length(cache_root_placeholder),
                          target_directory_capacity - length) ||
      GetFileAttributesW(cache_folder) == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  wchar16 main_library[main_library_path_capacity];
  DWORD error = 0;
  TRACE("cache", "looking first where LOCALAPPDATA points: %ls", cache_folder);
  folder_lock = open_lock_shared(cache_folder, folder_lock_access, lock_wait_milliseconds, &error);
  if (folder_lock == nullptr) {
    TRACE("cache", "its lock cannot be shared (error %lu)", error);
    return false;
  }
  if (!cache_folder_is_valid(cache_folder, main_library)) {
    CloseHandle(folder_lock);
    folder_lock = nullptr;
    return false;
  }
  copy_wide_bounded(target_directory, cache_folder, target_directory_capacity);
  copy_wide_bounded(main_library_path, main_library, main_library_path_capacity);
  keep_lock_for_run(folder_lock);
  sweep_wanted = product_changed_since_sweep();
  TRACE("cache", "sweep %s",
        sweep_wanted ? "wanted: the product folder changed since the last one"
                     : "left out: nothing new since the last one");
  return true;
}

void prepare_cache_folder(const unsigned char* payload, uint64_t payload_size) {
  wchar16 main_library[main_library_path_capacity];
  DWORD error = 0;
  TRACE("cache", "folder %ls", cache_folder);
  // The product's folder, where the lock files lie, on a first start ever.
  if (!ensure_parent_directories(cache_folder)) {
    error = GetLastError();
    wchar16 product[target_directory_capacity];
    copy_wide_bounded(product, cache_folder, target_directory_capacity);
    *wcsrchr(product, L'\\') = 0;
    exit_with_path_error("Error, couldn't create cache folder", product, error);
  }
  folder_lock = open_lock_shared(cache_folder, folder_lock_access, lock_wait_milliseconds, &error);
  if (folder_lock == nullptr && error != ERROR_SHARING_VIOLATION) {
    exit_with_path_error("Error, couldn't lock cache folder", cache_folder, error);
  }
  if (folder_lock != nullptr && cache_folder_is_valid(cache_folder, main_library)) {
    copy_wide_bounded(target_directory, cache_folder, target_directory_capacity);
    copy_wide_bounded(main_library_path, main_library, main_library_path_capacity);
    keep_lock_for_run(folder_lock);
    return;
  }
  // Not held while unpacking, so that a start that finds the folder invalid
  // can have it alone for a moment and replace it.
  if (folder_lock != nullptr) {
    CloseHandle(folder_lock);
    folder_lock = nullptr;
  }

  unpack_into_staging(payload, payload_size);
  for (int attempt = 0; attempt < 3; attempt++) {
    folder_lock =
        open_lock_shared(cache_folder, folder_lock_access, lock_wait_milliseconds, &error);
    if (folder_lock == nullptr) {
      break;
    }
    // Fails when anything is at the final name: of many first starts, exactly
    // one rename wins.
    if (MoveFileExW(staging_folder, cache_folder, 0)) {
      TRACE("cache", "staging folder renamed into place: %ls", cache_folder);
      const wchar16* name = main_library_path + wide_length(staging_folder) + 1;
      copy_wide_bounded(main_library, cache_folder, main_library_path_capacity);
      append_wide_bounded(main_library, W16("\\"), main_library_path_capacity);
      append_wide_bounded(main_library, name, main_library_path_capacity);
      copy_wide_bounded(main_library_path, main_library, main_library_path_capacity);
      copy_wide_bounded(target_directory, cache_folder, target_directory_capacity);
      delete_lock_file(staging_lock);
      staging_lock = nullptr;
      keep_lock_for_run(folder_lock);
      return;
    }
    if (cache_folder_is_valid(cache_folder, main_library)) {
      TRACE("cache", "another start's folder won the rename: running from it");
      copy_wide_bounded(target_directory, cache_folder, target_directory_capacity);
      copy_wide_bounded(main_library_path, main_library, main_library_path_capacity);
      staging_forsaken = true;
      keep_lock_for_run(folder_lock);
      return;
    }
    CloseHandle(folder_lock);
    folder_lock = nullptr;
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
  keep_lock_for_run(staging_lock);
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
      staging_folder[0] != 0 && staging_lock != nullptr && !staging_forsaken
          ? staging_folder + (last_backslash - pattern) + 1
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
  if (staging_forsaken) {
    if (remove_cache_folder(staging_folder, deadline)) {
      delete_lock_file(staging_lock);
    } else {
      clean = false;
      CloseHandle(staging_lock);
    }
    staging_lock = nullptr;
  }
  bool swept = sweep_product_folder(deadline);
  TRACE("sweep", "done: %s",
        swept && clean ? "nothing of ours left beside the folder"
                       : "something is left for a later start");
  if (swept && clean && folder_lock != nullptr) {
    // The time it began, not ended: what appeared meanwhile, and the sweep's
    // own removals, leave the product folder newer, and the next start looks
    // once more.
    SetFileTime(folder_lock, nullptr, nullptr, &began);
  }
  return 0;
}

void start_cache_sweep() {
  if (!sweep_wanted || sweep_thread != nullptr) {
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
