// Whether a cache folder can be run from: whose it is, and its completion
// record against the files; see cache_folder_is_valid in cache.h.
#include <windows.h>
#include <stdlib.h>

#include "base/bounded.h"
#include "base/process_identity.h"
#include "base/system_library.h"
#include "base/trace/trace.h"
#include "payload/resources/fingerprint.h"
#include "unpack/cache/cache.h"
#include "unpack/cache/cache_format.h"
#include "unpack/cache/cache_locks.h"
#include "unpack/write/unpack.h"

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

// Writes a listed file's data through to the disk. The unpacking leaves that
// to the system; a folder that is about to take the place of another must not
// hold zeros after a power cut where the old one was whole.
// The system's error, or 0 when the file is flushed.
static DWORD flush_listed_file(const wchar16* path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError();
  }
  DWORD error = FlushFileBuffers(file) ? 0 : GetLastError();
  CloseHandle(file);
  return error;
}

// cache_folder_is_valid, and with flush every listed file flushed as well.
static bool check_folder(const wchar16* folder, wchar16* main_library, bool flush) {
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
    } else if (flush) {
      DWORD error = flush_listed_file(path);
      valid = error == 0;
      if (!valid) {
        TRACE("cache", "%ls: %ls cannot be flushed (error %lu)", folder, name, error);
      }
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

bool cache_folder_is_valid(const wchar16* folder, wchar16* main_library) {
  return check_folder(folder, main_library, false);
}

bool flush_cache_folder(const wchar16* folder) {
  wchar16 main_library[main_library_path_capacity];
  return check_folder(folder, main_library, true);
}
