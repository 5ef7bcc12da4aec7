// Environment operations over GetEnvironmentVariableW / SetEnvironmentVariableW.
#include "base/system/environment.h"

#include <windows.h>
#include <string.h>
#include <wchar.h>

#include "base/bounded.h"

// 39 characters and the zero; the launcher's own names have 20 to 25. A longer name
// stops the process (append_narrow_bounded) instead of being cut.
static const size_t name_capacity = 40;

// The largest value the system keeps is 32,767 units.
static const size_t value_capacity = 32768;

static void widen_name(const char* name, wchar16* wide_name) {
  wide_name[0] = 0;
  append_narrow_bounded(wide_name, name, name_capacity);
}

wchar16* read_environment_variable(const char* name) {
  wchar16 wide_name[name_capacity];
  widen_name(name, wide_name);
  wchar16 value[value_capacity];
  // The result is the length without the zero, 0 for missing or empty, or (buffer
  // too small) the size needed: anything at or above the capacity did not fit.
  DWORD length = GetEnvironmentVariableW(wide_name, value, value_capacity);
  if (length == 0 || length >= value_capacity) {
    return nullptr;
  }
  return _wcsdup(value);
}

void set_environment_variable(const char* name, const wchar16* value) {
  wchar16 wide_name[name_capacity];
  widen_name(name, wide_name);
  SetEnvironmentVariableW(wide_name, value);
}

void unset_environment_variable(const char* name) {
  wchar16 wide_name[name_capacity];
  widen_name(name, wide_name);
  SetEnvironmentVariableW(wide_name, nullptr);
}
