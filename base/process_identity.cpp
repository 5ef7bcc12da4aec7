// Own module path and process id; see process_identity.h.
#include "base/process_identity.h"

#include <windows.h>
#include <stdio.h>

#include "base/bounded.h"
#include "base/process_end.h"

void read_module_path(wchar16* path, size_t capacity) {
  // The result is the length without the zero, or the capacity itself when the
  // path was cut short; 0 on failure.
  DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(capacity));
  if (length == 0 || length >= capacity) {
    path[0] = 0;
    stop_at_limit();
  }
}

void append_process_id(wchar16* text, size_t capacity) {
  // 128 bytes: far more than the ten digits a 32-bit id can have.
  char id_text[128];
  snprintf(id_text, sizeof id_text, "%ld", static_cast<long>(GetCurrentProcessId()));
  append_narrow_bounded(text, id_text, capacity);
}
