// The unpacking loop: the stream read from its start, entry after entry, or the
// payload's frames on several threads when it carries a frame index
// (parallel_unpack.h); the target directory and its private access list.
#include "unpack/write/unpack.h"

#include <windows.h>
#include <wchar.h>

#include "base/bounded.h"
#include "base/process_end.h"
#include "base/process_identity.h"
#include "base/report/report.h"
#include "base/system_library.h"
#include "base/trace/stage_trace.h"
#include "base/trace/trace.h"
#include "payload/frames/frame_index.h"
#include "payload/reader.h"
#include "unpack/run_lock.h"
#include "unpack/target_spec.h"
#include "unpack/write/parallel_unpack.h"
#include "unpack/write/unpack_stop.h"
#include "unpack/write/unpack_trace.h"

wchar16 entry_path[entry_path_capacity];
wchar16 target_directory_lock_path[target_directory_lock_path_capacity];
HANDLE target_directory_lock = nullptr;
static unsigned char write_buffer[write_chunk_size];
uint64_t file_write_calls = 0;

// The functions that build the access list, from ntdll, which every process has
// loaded. Their advapi32 wrappers would load that library and all it brings:
// 4 ms of the parent's start under Wine, on the way to the first file written.
typedef LONG(NTAPI* create_acl_function)(PACL, ULONG, ULONG);
typedef LONG(NTAPI* add_access_allowed_ace_ex_function)(PACL, ULONG, ULONG, ACCESS_MASK, PSID);
typedef LONG(NTAPI* create_security_descriptor_function)(PSECURITY_DESCRIPTOR, ULONG);
typedef LONG(NTAPI* set_dacl_function)(PSECURITY_DESCRIPTOR, BOOLEAN, PACL, BOOLEAN);
typedef LONG(NTAPI* set_control_function)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL,
                                          SECURITY_DESCRIPTOR_CONTROL);

// Fills descriptor with a protected access list that grants the current user full
// control and nobody else anything, inherited by every folder and file below.
// False with the thread's last error set when it cannot be built.
static bool make_owner_only_descriptor(SECURITY_DESCRIPTOR* descriptor, ACL* acl, DWORD acl_size) {
  create_acl_function create_acl =
      reinterpret_cast<create_acl_function>(ntdll_function("RtlCreateAcl"));
  add_access_allowed_ace_ex_function add_access_allowed_ace_ex =
      reinterpret_cast<add_access_allowed_ace_ex_function>(
          ntdll_function("RtlAddAccessAllowedAceEx"));
  create_security_descriptor_function create_security_descriptor =
      reinterpret_cast<create_security_descriptor_function>(
          ntdll_function("RtlCreateSecurityDescriptor"));
  set_dacl_function set_dacl =
      reinterpret_cast<set_dacl_function>(ntdll_function("RtlSetDaclSecurityDescriptor"));
  set_control_function set_control =
      reinterpret_cast<set_control_function>(ntdll_function("RtlSetControlSecurityDescriptor"));
  if (create_acl == nullptr || add_access_allowed_ace_ex == nullptr ||
      create_security_descriptor == nullptr || set_dacl == nullptr || set_control == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  void* user = process_user_sid();
  if (user == nullptr) {
    return false;
  }
  LONG status = create_acl(acl, acl_size, ACL_REVISION);
  if (status == 0) {
    status = add_access_allowed_ace_ex(
        acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, user);
  }
  if (status == 0) {
    status = create_security_descriptor(descriptor, SECURITY_DESCRIPTOR_REVISION);
  }
  if (status == 0) {
    status = set_dacl(descriptor, TRUE, acl, FALSE);
  }
  if (status == 0) {
    status = set_control(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  if (status != 0) {
    SetLastError(error_of_status(status));
    return false;
  }
  return true;
}

DWORD create_private_directory(const wchar16* path) {
  // Folders above it (a missing temporary folder) are made as for any entry.
  ensure_parent_directories(path);
  SECURITY_DESCRIPTOR descriptor;
  union {
    ACL acl;
    unsigned char bytes[512];
  } acl;
  if (!make_owner_only_descriptor(&descriptor, &acl.acl, sizeof acl)) {
    DWORD error = GetLastError();
    exit_with_os_error("Error, couldn't secure target directory.", error);
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  if (CreateDirectoryW(path, &attributes)) {
    TRACE("folder", "made %ls, for this user alone", path);
    remember_made_directory(path);
    return ERROR_SUCCESS;
  }
  DWORD error = GetLastError();
  TRACE("folder", "could not make %ls (error %lu)", path, error);
  return error;
}

// The lock marks the folder as this run's before the folder exists, so no later
// run's sweep can ever take a folder in the making for one left behind. When no
// lock can be made (the temporary folder is not writable) the run goes on
// without one: its folder is then never swept, only deleted at its end.
static void lock_target_directory() {
  form_run_lock_path(target_directory_lock_path, target_directory,
                     target_directory_lock_path_capacity);
  target_directory_lock = hold_run_lock(target_directory_lock_path, true);
  if (target_directory_lock == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    target_directory_lock = nullptr;
    if (error == ERROR_FILE_EXISTS) {
      // Someone made this run's lock before it: as with a folder already there,
      // the name is not this run's to use.
      exit_with_existing_target_error(target_directory);
    }
  }
}

void create_target_directory() {
  // The temporary folder first (the lock lies in it), then the lock, then the
  // folder itself.
  ensure_parent_directories(target_directory);
  lock_target_directory();
  DWORD error = create_private_directory(target_directory);
  if (error == ERROR_ALREADY_EXISTS) {
    // Its name can be foreseen from a process id and a start time; whoever made it
    // first could swap the main library between our write and the load. Neither
    // used nor deleted, and not left with a lock of ours that would one day let a
    // sweep take it for a run's folder.
    if (target_directory_lock != nullptr) {
      release_run_lock(target_directory_lock, true);
      target_directory_lock = nullptr;
    }
    exit_with_existing_target_error(target_directory);
  }
  // Any other failure shows up when the first entry cannot be opened.
}

static void write_entry(uint64_t size) {
  HANDLE file =
      CreateFileW(entry_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    exit_with_open_error(entry_path);
  }
  while (size > 0) {
    DWORD chunk =
        size < write_chunk_size ? static_cast<DWORD>(size) : static_cast<DWORD>(write_chunk_size);
    // Most chunks lie whole in the reader's window and go to the file from there;
    // one that crosses a window's end is gathered in the write buffer.
    const unsigned char* bytes = payload_read_in_place(chunk);
    if (bytes == nullptr) {
      payload_read(write_buffer, chunk);
      bytes = write_buffer;
    }
    DWORD written = 0;
    file_write_calls++;
    if (!WriteFile(file, bytes, chunk, &written, nullptr)) {
      DWORD error = GetLastError();
      exit_with_os_error("Error, couldn't unpack file to target path.", error);
    }
    unpack_bytes_written += chunk;
    size -= chunk;
    if (unpack_progress_hook != nullptr) {
      unpack_progress_hook();
    }
  }
  CloseHandle(file);
}

void unpack_start_decoding() {
  const unsigned char* resource = nullptr;
  uint64_t size = 0;
  payload_reader_resource(&resource, &size);
  frame_index index;
  if (!payload_find_frame_index(resource, size, &index)) {
    payload_reader_decode_ahead();
  }
}

static void unpack_payload_whole(bool child) {
  if (!child) {
    const unsigned char* resource = nullptr;
    uint64_t size = 0;
    payload_reader_resource(&resource, &size);
    indexed_outcome outcome = unpack_indexed_payload(resource, size);
    if (outcome == indexed_unpacked) {
      return;
    }
    if (outcome == indexed_failed) {
      stage_mark("frames_failed");
      // The stream from its start, as for a payload without an index: it meets
      // whatever failed the attempt (or nothing) exactly as it always would.
      payload_reader_decode_ahead();
    }
    unpack_bytes_written = 0;
  }
  while (payload_read_name()) {
    copy_wide_bounded(entry_path, target_directory, entry_path_capacity);
    append_wide_bounded(entry_path, L"\\", entry_path_capacity);
    append_wide_bounded(entry_path, entry_name, entry_path_capacity);
    if (main_library_path[0] == 0) {
      copy_wide_bounded(main_library_path, entry_path, main_library_path_capacity);
      if (child) {
        // The parent wrote the file; the child needs only where it is.
        return;
      }
    }
    uint64_t size = payload_read_size();
    if (unpack_entry_listener != nullptr) {
      unpack_entry_listener(entry_name, size);
    }
    if (unpack_progress_hook != nullptr) {
      unpack_progress_hook();
    }
    unpack_stop_point();
    // A folder that could not be made shows up as the open failure below.
    ensure_parent_directories(entry_path);
    if (trace_enabled) {
      unpack_trace_file(entry_path, size);
    }
    unpack_bytes_written += 2 * (wide_length(entry_name) + 1) + 8;
    write_entry(size);
  }
  unpack_bytes_written += 2;
  if (trace_enabled) {
    unpack_trace_summary();
  }
}

void unpack_payload(bool child) {
  // The child only finds the main library's name; the parent's writers may be
  // asked to stop meanwhile (unpack_stop.h).
  if (!child) {
    unpack_writers_begin();
  }
  unpack_payload_whole(child);
  if (!child) {
    unpack_writers_end();
  }
}
