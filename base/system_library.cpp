// Loading system libraries on first use; see system_library.h.
#include "base/system_library.h"

#include <windows.h>

static const wchar16 shell_library[] = L"shell32.dll";

// Only from the system folder: the current folder is already out of the search
// order, but nothing beside the executable may stand in for a system library
// either. The library stays loaded for the rest of the run, and loading it again
// only finds it, so nothing is kept here that two threads could race on.
static HMODULE load_system_library(const wchar16* library) {
  return LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* system_function(const wchar16* library, const char* name) {
  HMODULE module = load_system_library(library);
  if (module == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

void* shell_function(const char* name) {
  return system_function(shell_library, name);
}

void* ntdll_function(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name));
}

unsigned long error_of_status(long status) {
  if (status == 0) {
    return ERROR_SUCCESS;
  }
  typedef ULONG(NTAPI * status_to_error_function)(LONG);
  status_to_error_function status_to_error =
      reinterpret_cast<status_to_error_function>(ntdll_function("RtlNtStatusToDosError"));
  return status_to_error != nullptr ? status_to_error(status) : ERROR_PROC_NOT_FOUND;
}
