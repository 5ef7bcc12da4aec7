// Loading system libraries on first use; see system_library.h.
#include "base/system_library.h"

#include <windows.h>

void* shell_function(const char* name) {
  // Only from the system folder: the current folder is already out of the search
  // order, but nothing beside the executable may stand in for a system library
  // either. The library stays loaded for the rest of the run, and loading it again
  // only finds it, so nothing is kept here that two threads could race on.
  HMODULE library = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}
