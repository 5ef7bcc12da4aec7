// The unpacking loop and the directory walk behind it.
//
// Directories exist in the archive only as name components, so each entry's folders
// are made on demand. The list of directories already known spares a system call
// for every entry that lands in a folder made before: each folder costs one
// CreateDirectoryW per run.
#include "unpack/unpack.h"

#include <windows.h>
#include <aclapi.h>
#include <wchar.h>

#include "base/bounded.h"
#include "base/process_end.h"
#include "base/process_identity.h"
#include "base/report.h"
#include "base/system_library.h"
#include "base/trace.h"
#include "payload/reader.h"
#include "unpack/run_lock.h"
#include "unpack/target_spec.h"
#include "unpack/unpack_trace.h"

wchar16 entry_path[entry_path_capacity];
wchar16 target_directory_lock_path[target_directory_lock_path_capacity];
HANDLE target_directory_lock = nullptr;
wchar16 main_library_path[main_library_path_capacity];
static unsigned char write_buffer[write_chunk_size];
void (*unpack_entry_listener)(const wchar16* name, uint64_t size) = nullptr;
void (*unpack_progress_hook)() = nullptr;
uint64_t file_write_calls = 0;

static const size_t created_directories_capacity = 1024;
static wchar16* created_directories[created_directories_capacity];
static size_t created_directories_count = 0;

static const wchar16 home_template[] = L"{HOME}";

static void remember_directory(const wchar16* path) {
  if (created_directories_count >= created_directories_capacity) {
    return;  // still true for the caller; the system is simply asked again next time
  }
  wchar16* copy = _wcsdup(path);
  if (copy == nullptr) {
    stop_at_limit();
  }
  created_directories[created_directories_count++] = copy;
}

static const size_t home_capacity = 4096;
static wchar16 home_directory[home_capacity];

// True when the directory exists afterwards (made now, found, or known).
static bool ensure_directory(const wchar16* path) {
  for (size_t i = 0; i < created_directories_count; i++) {
    if (wcscmp(created_directories[i], path) == 0) {
      return true;
    }
  }
  // The target directory is made only by create_target_directory, new and private;
  // if that did not happen, it must not come into being here with the temporary
  // folder's access rights. Its files then fail to open, which is reported.
  if (wcscmp(path, target_directory) == 0) {
    return false;
  }
  // A bare drive (C:) always exists and is not worth a list entry.
  if (path[0] != 0 && path[1] == L':' && path[2] == 0) {
    return true;
  }
  bool made = CreateDirectoryW(path, nullptr) != 0;
  if (made || GetLastError() == ERROR_ALREADY_EXISTS) {
    if (made && trace_enabled) {
      unpack_trace_folder(path);
    }
    remember_directory(path);
    return true;
  }
  // The walk goes upwards from here. Inside the target directory it ends at the
  // target directory at the latest, known since this process made it new. Above
  // it, it ends at the profile folder, which counts as known: looked up only now
  // that the walk first needs it, because the lookup loads the shell, and a run
  // whose temporary folder exists never needs it.
  size_t target_length = wide_length(target_directory);
  if (target_length > 0 && wcsncmp(path, target_directory, target_length) == 0 &&
      path[target_length] == L'\\') {
    return false;
  }
  if (home_directory[0] == 0) {
    if (!expand_target_spec(home_directory, home_template, home_capacity)) {
      exit_with_spec_error(home_template);
    }
    remember_directory(home_directory);
  }
  return wcscmp(path, home_directory) == 0;
}

// Position of the separator that ends the folder part of the first length units
// of path, or 0 when there is none; the first unit is not examined (a name never
// begins with a separator).
static size_t folder_end(const wchar16* path, size_t length) {
  while (length > 1 && path[length - 1] != L'\\') {
    length--;
  }
  return length > 1 ? length - 1 : 0;
}

// Makes every missing directory above the file; true when its directory exists.
// The nearest ancestor is tried first; the walk goes upwards only while creation
// fails, then makes the missing folders top-down. A loop over one buffer: a name
// of one-letter folders is 511 levels deep, too deep for a call per level.
bool ensure_parent_directories(const wchar16* path) {
  wchar16 parent[4096];
  copy_wide_bounded(parent, path, 4096);
  size_t parent_end = folder_end(parent, wide_length(parent));
  if (parent_end == 0) {
    return true;
  }
  parent[parent_end] = 0;
  if (ensure_directory(parent)) {
    return true;
  }
  // Upwards: each level is cut off at its separator (the zero marks where to put
  // it back) until a folder exists or can be made. Each level drops a component,
  // so this ends, at the latest at a bare drive or the profile folder.
  size_t end = parent_end;
  bool made = false;
  for (;;) {
    size_t above = folder_end(parent, end);
    if (above == 0) {
      // Nothing above this level to make first: it is asked once more.
      made = ensure_directory(parent);
      break;
    }
    parent[above] = 0;
    end = above;
    if (ensure_directory(parent)) {
      break;
    }
  }
  // Downwards: put each separator back and make that level.
  while (end < parent_end) {
    parent[end] = L'\\';
    end += 1 + wide_length(parent + end + 1);
    made = ensure_directory(parent);
  }
  return made;
}

// The security functions, from advapi32, which only this part of the parent needs
// and which is therefore loaded here rather than with the image.
typedef BOOL(WINAPI* initialize_acl_function)(PACL, DWORD, DWORD);
typedef BOOL(WINAPI* add_access_allowed_ace_ex_function)(PACL, DWORD, DWORD, DWORD, PSID);
typedef BOOL(WINAPI* initialize_security_descriptor_function)(PSECURITY_DESCRIPTOR, DWORD);
typedef BOOL(WINAPI* set_security_descriptor_dacl_function)(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL);
typedef BOOL(WINAPI* set_security_descriptor_control_function)(PSECURITY_DESCRIPTOR,
                                                               SECURITY_DESCRIPTOR_CONTROL,
                                                               SECURITY_DESCRIPTOR_CONTROL);

static void* security_function(const char* name) {
  return system_function(L"advapi32.dll", name);
}

// Fills descriptor with a protected access list that grants the current user full
// control and nobody else anything, inherited by every folder and file below.
static bool make_owner_only_descriptor(SECURITY_DESCRIPTOR* descriptor, ACL* acl, DWORD acl_size) {
  initialize_acl_function initialize_acl =
      reinterpret_cast<initialize_acl_function>(security_function("InitializeAcl"));
  add_access_allowed_ace_ex_function add_access_allowed_ace_ex =
      reinterpret_cast<add_access_allowed_ace_ex_function>(
          security_function("AddAccessAllowedAceEx"));
  initialize_security_descriptor_function initialize_security_descriptor =
      reinterpret_cast<initialize_security_descriptor_function>(
          security_function("InitializeSecurityDescriptor"));
  set_security_descriptor_dacl_function set_security_descriptor_dacl =
      reinterpret_cast<set_security_descriptor_dacl_function>(
          security_function("SetSecurityDescriptorDacl"));
  set_security_descriptor_control_function set_security_descriptor_control =
      reinterpret_cast<set_security_descriptor_control_function>(
          security_function("SetSecurityDescriptorControl"));
  if (initialize_acl == nullptr || add_access_allowed_ace_ex == nullptr ||
      initialize_security_descriptor == nullptr || set_security_descriptor_dacl == nullptr ||
      set_security_descriptor_control == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  void* user = process_user_sid();
  if (user == nullptr) {
    return false;
  }
  return initialize_acl(acl, acl_size, ACL_REVISION) &&
         add_access_allowed_ace_ex(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                   FILE_ALL_ACCESS, user) &&
         initialize_security_descriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         set_security_descriptor_dacl(descriptor, TRUE, acl, FALSE) &&
         set_security_descriptor_control(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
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
    remember_directory(path);
    return ERROR_SUCCESS;
  }
  TRACE("folder", "could not make %ls (error %lu)", path, GetLastError());
  return GetLastError();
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
    size -= chunk;
    if (unpack_progress_hook != nullptr) {
      unpack_progress_hook();
    }
  }
  CloseHandle(file);
}

void unpack_payload(bool child) {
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
    // A folder that could not be made shows up as the open failure below.
    ensure_parent_directories(entry_path);
    if (trace_enabled) {
      unpack_trace_file(entry_path, size);
    }
    write_entry(size);
  }
  if (trace_enabled) {
    unpack_trace_summary();
  }
}
