// Second library that app_needs_dep imports at load time: it decides whether
// the launcher's library search finds a dependency next to the main library
// (and only there, not next to the launcher or in the current folder).
#include <windows.h>

extern "C" __declspec(dllexport) int dep_value(void) {
  return 42;
}
