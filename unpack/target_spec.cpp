// Template expansion; see target_spec.h.
#include "unpack/target_spec.h"

#include <windows.h>
#include <shlobj.h>
#include <stdio.h>
#include <wchar.h>

#include "base/bounded.h"
#include "base/process_end.h"
#include "base/process_identity.h"
#include "base/protocol.h"
#include "base/startup.h"
#include "base/system/environment.h"
#include "base/system_library.h"
#include "payload/resources/fingerprint.h"

wchar16 target_directory[target_directory_capacity];
const wchar16 target_spec[] = L"{TEMP}\\onefile_{PID}_{TIME}";
const wchar16 target_root_placeholder[] = L"{TEMP}";

// 1023 characters and the zero; the longest known name has 12.
static const size_t placeholder_capacity = 1024;

// Appends the shell folder folder_id (a CSIDL value); false, output unchanged, when
// the system cannot say where it is.
static bool append_folder_path(wchar16* output, int folder_id, size_t capacity) {
  typedef HRESULT(WINAPI * folder_path_function)(HWND, int, HANDLE, DWORD, LPWSTR);
  folder_path_function get_folder_path =
      reinterpret_cast<folder_path_function>(shell_function("SHGetFolderPathW"));
  // The folder buffer holds MAX_PATH units, the most the call ever writes.
  wchar16 folder[MAX_PATH];
  if (get_folder_path == nullptr ||
      get_folder_path(nullptr, folder_id, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
    return false;
  }
  append_wide_bounded(output, folder, capacity);
  return true;
}

// ASCII letters compared without case: {temp} and {Temp} are {TEMP}.
static bool name_is(const wchar16* name, const char* known) {
  size_t i = 0;
  for (; name[i] != 0 && known[i] != 0; i++) {
    wchar16 unit = name[i];
    if (unit >= L'a' && unit <= L'z') {
      unit = static_cast<wchar16>(unit - L'a' + L'A');
    }
    if (unit != static_cast<unsigned char>(known[i])) {
      return false;
    }
  }
  return name[i] == 0 && known[i] == 0;
}

// Folders come back with or without a trailing backslash (a drive root always has
// one); the templates write their own, so none is kept. C:\ becomes C:, and the
// next literal backslash completes it.
static void remove_trailing_backslashes(wchar16* output) {
  size_t length = wide_length(output);
  while (length > 0 && output[length - 1] == L'\\') {
    output[--length] = 0;
  }
}

// The temporary directory written straight behind the text already in output. The
// system writes nothing when the room is too small and answers with the size it
// needs; that, like a failure, is reported as false: the callers want a usable path
// or none, never a cut one.
static bool append_temp_path(wchar16* output, size_t capacity) {
  size_t length = wide_length(output);
  size_t room = capacity - length;
  DWORD written = GetTempPathW(static_cast<DWORD>(room), output + length);
  if (written == 0 || written >= room) {
    output[length] = 0;
    return false;
  }
  return true;
}

static void append_pid(wchar16* output, size_t capacity) {
  wchar16* inherited = read_environment_variable(KAPRIX_ONEFILE_PARENT);
  if (inherited != nullptr) {
    // The parent's id as set by the parent itself, leading zeros kept. Anything but
    // digits would put foreign text into a path: stop.
    for (size_t i = 0; inherited[i] != 0; i++) {
      if (inherited[i] < L'0' || inherited[i] > L'9') {
        stop_at_limit();
      }
    }
    append_wide_bounded(output, inherited, capacity);
    return;
  }
  append_process_id(output, capacity);
}

static void append_time(wchar16* output, size_t capacity) {
  wchar16* inherited = read_environment_variable(KAPRIX_ONEFILE_START);
  if (inherited != nullptr) {
    append_wide_bounded(output, inherited, capacity);
    return;
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  long long ticks = static_cast<long long>(
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  wchar16 text[32];
  swprintf(text, 32, L"%lld", ticks);
  // Set before it is used, so the child (which inherits the environment) and any
  // later expansion in this process read the very same digits.
  set_environment_variable(KAPRIX_ONEFILE_START, text);
  append_wide_bounded(output, text, capacity);
}

// {PROGRAM} expanded at the end of output, through the same operation, so that a
// value that does not fit is handled the same way.
static bool append_program(wchar16* output, size_t capacity, size_t* appended_at) {
  size_t length = wide_length(output);
  *appended_at = length;
  return expand_target_spec(output + length, L"{PROGRAM}", capacity - length);
}

static bool append_placeholder(wchar16* output, const wchar16* name, size_t capacity) {
  if (name_is(name, "TEMP")) {
    if (!append_temp_path(output, capacity)) {
      return false;
    }
    remove_trailing_backslashes(output);
  } else if (name_is(name, "PROGRAM")) {
    if (argc > 0 && argv != nullptr && argv[0] != nullptr) {
      append_wide_bounded(output, argv[0], capacity);
    }
  } else if (name_is(name, "PROGRAM_BASE")) {
    size_t start = 0;
    if (!append_program(output, capacity, &start)) {
      return false;
    }
    size_t length = wide_length(output);
    if (length - start >= 4) {
      wchar16* suffix = output + length - 4;
      if (suffix[0] == L'.' && (suffix[1] | 0x20) == L'e' && (suffix[2] | 0x20) == L'x' &&
          (suffix[3] | 0x20) == L'e') {
        suffix[0] = 0;
      }
    }
  } else if (name_is(name, "PROGRAM_DIR")) {
    size_t start = 0;
    if (!append_program(output, capacity, &start)) {
      return false;
    }
    wchar16* last_backslash = wcsrchr(output + start, L'\\');
    // A program named without a folder gives no directory to stand on; the whole
    // name would read as one, so the expansion fails instead.
    if (last_backslash == nullptr) {
      output[start] = 0;
      return false;
    }
    *last_backslash = 0;
  } else if (name_is(name, "PID")) {
    append_pid(output, capacity);
  } else if (name_is(name, "HOME")) {
    if (!append_folder_path(output, CSIDL_PROFILE, capacity)) {
      return false;
    }
    remove_trailing_backslashes(output);
  } else if (name_is(name, "CACHE_DIR")) {
    if (!append_folder_path(output, CSIDL_LOCAL_APPDATA, capacity)) {
      return false;
    }
    remove_trailing_backslashes(output);
  } else if (name_is(name, "COMPANY")) {
    append_wide_bounded(output, company_name, capacity);
  } else if (name_is(name, "PRODUCT")) {
    append_wide_bounded(output, product_name, capacity);
  } else if (name_is(name, "VERSION")) {
    append_wide_bounded(output, product_version, capacity);
  } else if (name_is(name, "FINGERPRINT")) {
    // The payload's, as found in its resource; without one there is no value.
    if (payload_fingerprint_text[0] == 0) {
      return false;
    }
    append_wide_bounded(output, payload_fingerprint_text, capacity);
  } else if (name_is(name, "TIME")) {
    append_time(output, capacity);
  } else {
    return false;
  }
  return true;
}

bool expand_target_spec(wchar16* output, const wchar16* template_text, size_t capacity) {
  if (capacity == 0) {
    stop_at_limit();
  }
  output[0] = 0;
  size_t length = 0;
  bool placeholder_open = false;
  wchar16 name[placeholder_capacity];
  size_t name_length = 0;
  for (const wchar16* next = template_text; *next != 0; next++) {
    wchar16 unit = *next;
    if (unit == L'{') {
      // A second "{" starts the name afresh: {X{PID} is {PID}.
      placeholder_open = true;
      name_length = 0;
    } else if (placeholder_open && unit == L'}') {
      name[name_length] = 0;
      placeholder_open = false;
      if (!append_placeholder(output, name, capacity)) {
        return false;
      }
      length = wide_length(output);
    } else if (placeholder_open) {
      // No known name comes near 1023 characters; a longer one is unknown.
      if (name_length + 1 >= placeholder_capacity) {
        return false;
      }
      name[name_length++] = unit;
    } else {
      // Literal text, a "}" with no open placeholder included.
      if (length + 2 > capacity) {
        return false;
      }
      output[length++] = unit;
      output[length] = 0;
    }
  }
  // A placeholder still open at the end contributes nothing.
  output[length] = 0;
  return true;
}
