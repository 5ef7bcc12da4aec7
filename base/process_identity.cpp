// Own module path and process id; see process_identity.h.
#include "base/process_identity.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "base/bounded.h"
#include "base/process_end.h"
#include "base/system_library.h"

void read_module_path(wchar16* path, size_t capacity) {
  // The result is the length without the zero, or the capacity itself when the
  // path was cut short; 0 on failure.
  DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(capacity));
  if (length == 0 || length >= capacity) {
    path[0] = 0;
    stop_at_limit();
  }
}

bool read_long_module_path(wchar16* path, size_t capacity) {
  read_module_path(path, capacity);
  // An 8.3 alias always holds a tilde, so a path without one is in its long
  // form already. Windows' own lookup takes the same short cut; Wine's looks
  // up every folder on the way (1.5 ms for four of them), which a cache-mode
  // repeat start would pay every time.
  if (wcschr(path, L'~') == nullptr) {
    return true;
  }
  wchar16* long_form = static_cast<wchar16*>(malloc(capacity * sizeof(wchar16)));
  if (long_form == nullptr) {
    stop_at_limit();
  }
  // The length without the zero when it fits, else the size needed with the
  // zero (which path could not hold either), or 0 when the system cannot say.
  DWORD length = GetLongPathNameW(path, long_form, static_cast<DWORD>(capacity));
  DWORD error = GetLastError();
  if (length >= capacity) {
    free(long_form);
    stop_at_limit();
  }
  if (length != 0) {
    copy_wide_bounded(path, long_form, capacity);
  }
  free(long_form);
  SetLastError(error);
  return length != 0;
}

// The token's user and owner: each a fixed part followed by the SID it points
// to, which is at most SECURITY_MAX_SID_SIZE bytes.
static union {
  TOKEN_USER user;
  unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
} token_user;
static union {
  TOKEN_OWNER owner;
  unsigned char bytes[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
} token_owner;
static DWORD token_error = ERROR_SUCCESS;
static bool token_asked = false;

static bool read_token() {
  if (!token_asked) {
    token_asked = true;
    typedef LONG(NTAPI * open_token_function)(HANDLE, ACCESS_MASK, HANDLE*);
    typedef LONG(NTAPI * query_token_function)(HANDLE, TOKEN_INFORMATION_CLASS, void*, ULONG,
                                               ULONG*);
    open_token_function open_token =
        reinterpret_cast<open_token_function>(ntdll_function("NtOpenProcessToken"));
    query_token_function query_token =
        reinterpret_cast<query_token_function>(ntdll_function("NtQueryInformationToken"));
    if (open_token == nullptr || query_token == nullptr) {
      token_error = ERROR_PROC_NOT_FOUND;
      return false;
    }
    HANDLE token = nullptr;
    ULONG needed = 0;
    LONG status = open_token(GetCurrentProcess(), TOKEN_QUERY, &token);
    if (status == 0) {
      status = query_token(token, TokenUser, &token_user, sizeof token_user, &needed);
      if (status == 0) {
        status = query_token(token, TokenOwner, &token_owner, sizeof token_owner, &needed);
      }
      CloseHandle(token);
    }
    // The error code as the Windows function of the same name would set it.
    token_error = error_of_status(status);
  }
  if (token_error != ERROR_SUCCESS) {
    SetLastError(token_error);
    return false;
  }
  return true;
}

void* process_user_sid() {
  return read_token() ? token_user.user.User.Sid : nullptr;
}

void* process_owner_sid() {
  return read_token() ? token_owner.owner.Owner : nullptr;
}

void append_process_id(wchar16* text, size_t capacity) {
  // 128 bytes: far more than the ten digits a 32-bit id can have.
  char id_text[128];
  snprintf(id_text, sizeof id_text, "%ld", static_cast<long>(GetCurrentProcessId()));
  append_narrow_bounded(text, id_text, capacity);
}
