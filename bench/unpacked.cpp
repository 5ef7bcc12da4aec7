// The start of an application that is already unpacked: the least a cache-mode
// launcher's repeat start could cost. The same main library, loaded from the
// same folder with the same search flags (the folder added to the DLL search,
// the current folder taken out), run_code called with the process's arguments.
//
//   bench_unpacked FOLDER MAIN_LIBRARY [arguments for run_code...]
#include <windows.h>

#include <cwchar>

typedef int (*run_code_function)(int, wchar_t**);

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = __argc;
  wchar_t** argv = __wargv;
  if (argc < 3) return 120;
  SetDllDirectoryW(L"");
  wchar_t path[4096];
  if (swprintf(path, 4096, L"%ls\\%ls", argv[1], argv[2]) < 0) return 120;
  AddDllDirectory(argv[1]);
  HMODULE library =
      LoadLibraryExW(path, nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                         LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) return 121;
  run_code_function run_code = reinterpret_cast<run_code_function>(
      reinterpret_cast<void*>(GetProcAddress(library, "run_code")));
  if (run_code == nullptr) return 122;
  return run_code(argc, argv);
}
