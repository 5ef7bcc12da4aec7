// Loading the main library and calling run_code.
//
// The library's dependencies are looked for only next to it, in the target
// directory and in the system directory: never in the launcher's folder, the
// current folder or along PATH, where anyone could plant a DLL of the same name.
#include "exec/enter/enter.h"

#include <windows.h>

#include "base/report/report.h"
#include "base/startup.h"
#include "base/trace/trace.h"
#include "exec/app_process.h"
#include "exec/blocked_code.h"
#include "exec/enter/entry_signal.h"
#include "unpack/target_spec.h"
#include "unpack/write/unpack.h"

typedef int (*run_code_function)(int, wchar16**);

void exit_when_code_blocked(unsigned long code) {
  if (!error_blocks_code(code)) {
    return;
  }
  // The folder's path, the words and the way out.
  const size_t capacity = target_directory_capacity + 512;
  static wchar16 line[capacity];
  compose_blocked_code_line(line, capacity, target_directory, launcher_mode);
  exit_with_line(line, code);
}

int enter_main_library(int argument_count, wchar16** arguments) {
  // Before the library loads: its own start-up may read them.
  const wchar16* working_folder = prepare_application_process(target_directory);
  if (working_folder != nullptr && !SetCurrentDirectoryW(working_folder)) {
    DWORD error = GetLastError();
    exit_with_os_error("Error, couldn't enter the working folder.", error);
  }
  // Kept for the whole run, as the application may load more of its DLLs later.
  AddDllDirectory(target_directory);
  TRACE("entry", "loading %ls", main_library_path);
  HMODULE library =
      LoadLibraryExW(main_library_path, nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                         LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) {
    DWORD error = GetLastError();
    exit_when_code_blocked(error);
    exit_with_os_error("Error, load DLL.", error);
  }
  run_code_function run_code = reinterpret_cast<run_code_function>(
      reinterpret_cast<void*>(GetProcAddress(library, "run_code")));
  if (run_code == nullptr) {
    exit_with_message("Error, DLL entry point not found.");
  }
  TRACE("entry", "calling run_code with %d arguments", argument_count);
  signal_entry_reached();
  return run_code(argument_count, arguments);
}
