// Main library that loads fine but lacks run_code, so the launcher's child
// must stop with its "entry point not found" error.
#include <windows.h>

extern "C" __declspec(dllexport) int not_run_code(int argc, wchar_t** argv) {
  (void)argv;
  return argc;
}
