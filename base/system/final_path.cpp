// The final path of a file; see final_path.h.
#include "base/system/final_path.h"

#include <windows.h>

#include "base/bounded.h"
#include "base/process_end.h"

typedef DWORD(WINAPI* final_path_function)(HANDLE, LPWSTR, DWORD, DWORD);

void canonicalize_path(wchar16* path, size_t capacity) {
  // No data access is needed to ask for the final name; share everything so that a
  // running image or a file held open elsewhere can still be opened.
  HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    stop_at_limit();
  }
  // Looked up at run time: the function does not exist before Vista, where the
  // path then stays as the system reported it.
  final_path_function get_final_path =
      reinterpret_cast<final_path_function>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleA("Kernel32.dll"), "GetFinalPathNameByHandleW")));
  DWORD length = 0;
  if (get_final_path != nullptr) {
    // Success: the length without the zero. Too small: the size needed, zero
    // included. Either way a result at or above the capacity did not fit.
    length = get_final_path(file, path, static_cast<DWORD>(capacity), 0);
  }
  CloseHandle(file);
  if (length >= capacity) {
    stop_at_limit();
  }
  // \\?\C:\dir -> C:\dir
  if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\' && path[4] != 0 &&
      path[5] == L':') {
    copy_wide_bounded(path, path + 4, capacity);
  }
  // \\?\UNC\server\share -> \\server\share
  if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\' &&
      path[4] == L'U' && path[5] == L'N' && path[6] == L'C' && path[7] == L'\\') {
    copy_wide_bounded(path + 2, path + 8, capacity - 2);
  }
}
