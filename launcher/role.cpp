// Role selection and the path normalisations it compares with (the final path
// itself is asked in base/system/final_path.h).
//
// The child learns that it is a child only from KAPRIX_ONEFILE_PARENT. Such a
// variable can also be inherited by an unrelated program started from inside the
// application, or outlive its parent; so the named process must be alive and run
// this very executable file before the variable is trusted. The paths are compared
// after both went through the same normalisation, since the parent may have been
// started through a link, a substituted drive, an 8.3 name or another letter case.
#include "launcher/role.h"

#include <windows.h>
#include <errno.h>
#include <psapi.h>
#include <stdlib.h>
#include <wchar.h>

#include "base/bounded.h"
#include "base/process_end.h"
#include "base/process_identity.h"
#include "base/protocol.h"
#include "base/system/environment.h"
#include "base/system/short_name.h"
#include "base/trace/trace.h"

static const size_t parent_image_capacity = 2048;
static const size_t own_path_capacity = 4097;

static wchar16 parent_image_path[parent_image_capacity];
wchar16 own_resolved_path[own_path_capacity];
static wchar16 own_module_path[own_path_capacity];

// The short form of directory, a drive path "X:\...", into out, asking the
// file system only about folders whose name is not its own short form (see
// base/system/short_name.h). GetShortPathNameW gives the same, but under Wine it looks
// up every folder on the way, about 0.3 ms each. Returns false, out unused, for
// anything unusual (another path form, a name the system would read
// differently, a folder that cannot be found): the system call decides those.
// Stops the process when the result does not fit capacity. directory is cut
// after each folder that is looked up, and mended again at once.
static bool shorten_drive_path(wchar16* directory, wchar16* out, size_t capacity) {
  wchar16 drive = directory[0];
  if (!((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z')) ||
      directory[1] != L':' || (directory[2] != L'\\' && directory[2] != 0)) {
    return false;
  }
  size_t out_length = 2;
  if (capacity < out_length + 1) {
    stop_at_limit();
  }
  out[0] = drive;
  out[1] = L':';
  size_t at = 2;
  while (directory[at] == L'\\') {
    wchar16* name = directory + at + 1;
    size_t name_length = wcscspn(name, L"\\");
    const wchar16* short_name = name;
    size_t short_length = name_length;
    WIN32_FIND_DATAW found;
    if (!name_is_own_short_form(name, name_length)) {
      // Empty names, "." and "..", trailing dots and spaces are read by the
      // system in ways of its own; "*" and "?", and "<", ">" and '"' (the DOS
      // forms of wildcards), would make the lookup a search.
      wchar16 last = name_length > 0 ? name[name_length - 1] : 0;
      if (name_length == 0 || last == L'.' || last == L' ' ||
          wcscspn(name, L"*?<>\"") < name_length) {
        return false;
      }
      wchar16 after = name[name_length];
      name[name_length] = 0;
      HANDLE search = FindFirstFileW(directory, &found);
      name[name_length] = after;
      if (search == INVALID_HANDLE_VALUE) {
        return false;
      }
      FindClose(search);
      // No short name of its own (short names turned off on the volume): the
      // folder's name as it is stored.
      short_name = found.cAlternateFileName[0] != 0 ? found.cAlternateFileName : found.cFileName;
      short_length = wide_length(short_name);
    }
    if (out_length + 1 + short_length + 1 > capacity) {
      stop_at_limit();
    }
    out[out_length++] = L'\\';
    memcpy(out + out_length, short_name, short_length * sizeof(wchar16));
    out_length += short_length;
    at += 1 + name_length;
  }
  if (directory[at] != 0) {
    return false;
  }
  out[out_length] = 0;
  return true;
}

void shorten_directory_part(wchar16* path, size_t capacity) {
  wchar16* last_backslash = wcsrchr(path, L'\\');
  wchar16* last_component = nullptr;
  if (last_backslash != nullptr) {
    last_component = _wcsdup(last_backslash + 1);
    if (last_component == nullptr) {
      stop_at_limit();
    }
    *last_backslash = 0;
  }
  wchar16* short_form = static_cast<wchar16*>(malloc(capacity * sizeof(wchar16)));
  if (short_form == nullptr) {
    stop_at_limit();
  }
  if (shorten_drive_path(path, short_form, capacity)) {
    copy_wide_bounded(path, short_form, capacity);
  } else {
    // One call into a buffer as large as path's: the length without the zero
    // when the short form fits (0 when the directory does not exist or the
    // part is empty, and then the part stays as it is), else the size it
    // needs, zero included, which path could not hold either. Asking for the
    // size first would look every folder up twice.
    DWORD written = GetShortPathNameW(path, short_form, static_cast<DWORD>(capacity));
    if (written >= capacity) {
      stop_at_limit();
    }
    if (written != 0) {
      copy_wide_bounded(path, short_form, capacity);
    }
  }
  free(short_form);
  if (last_component != nullptr) {
    append_wide_bounded(path, L"\\", capacity);
    append_wide_bounded(path, last_component, capacity);
    free(last_component);
  }
}

static void fill_own_resolved_path() {
  if (own_resolved_path[0] != 0) {
    return;
  }
  read_module_path(own_resolved_path, own_path_capacity);
  canonicalize_path(own_resolved_path, own_path_capacity);
  shorten_directory_part(own_resolved_path, own_path_capacity);
}

// True when the process named by value runs this same executable file.
static bool verify_parent(const wchar16* value) {
  // wcstoul accepts leading blanks and one sign, as the C library does; the whole
  // text must be consumed and must not overflow 32 bits.
  wchar16* end = nullptr;
  errno = 0;
  unsigned long id = wcstoul(value, &end, 10);
  if (errno != 0 || end == nullptr || *end != 0) {
    return false;
  }
  HANDLE candidate = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  if (candidate == nullptr) {
    return false;
  }
  DWORD length =
      K32GetModuleFileNameExW(candidate, nullptr, parent_image_path, parent_image_capacity);
  if (length == 0) {
    CloseHandle(candidate);
    return false;
  }
  // A path cut short to the buffer's size comes back with the buffer's length
  // minus one; such a path cannot be told from a whole one, so it is a limit.
  if (length >= parent_image_capacity - 1) {
    stop_at_limit();
  }
  // The very same text names the very same file: both paths would go through the
  // same normalisation to the same result, and that costs file system queries (the
  // short form looks up every folder on the way). Only paths written differently
  // need it. A relaunch by the parent names the file as its own module path does.
  read_module_path(own_module_path, own_path_capacity);
  if (wcscmp(parent_image_path, own_module_path) == 0) {
    CloseHandle(candidate);
    return true;
  }
  canonicalize_path(parent_image_path, parent_image_capacity);
  shorten_directory_part(parent_image_path, parent_image_capacity);
  fill_own_resolved_path();
  bool same = wcscmp(parent_image_path, own_resolved_path) == 0;
  CloseHandle(candidate);
  return same;
}

bool select_role() {
  wchar16* value = read_environment_variable(KAPRIX_ONEFILE_PARENT);
  if (value == nullptr) {
    TRACE("role", "first instance: " KAPRIX_ONEFILE_PARENT " is not set");
    // An inherited start time stays in force in this case.
    return false;
  }
  if (verify_parent(value)) {
    TRACE("role", "second instance: " KAPRIX_ONEFILE_PARENT "=%ls runs this executable", value);
    return true;
  }
  TRACE("role",
        "first instance: " KAPRIX_ONEFILE_PARENT
        "=%ls is no live process of this executable; "
        "the variable and " KAPRIX_ONEFILE_START " are removed",
        value);
  unset_environment_variable(KAPRIX_ONEFILE_PARENT);
  unset_environment_variable(KAPRIX_ONEFILE_START);
  return false;
}
