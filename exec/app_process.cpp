// The stored variables and working folder; see app_process.h.
#include "exec/app_process.h"

#include <windows.h>
#include <wchar.h>

#include "base/bounded.h"
#include "base/process_identity.h"
#include "base/report/report.h"
#include "base/startup.h"
#include "exec/stored_arguments.h"
#include "payload/format.h"

// The module path's capacity, as everywhere the launcher reads it.
static const size_t folder_capacity = 4097;
static wchar16 own_folder[folder_capacity];
// A drive root as a working folder needs its backslash: "C:" alone is the
// drive's current folder.
static wchar16 own_folder_as_root[folder_capacity];

// The largest variable the system keeps, with its zero unit.
static const size_t variable_capacity = 32768;
static wchar16 variable_name[variable_capacity];
static wchar16 variable_value[variable_capacity];

const wchar16* executable_folder() {
  if (own_folder[0] != 0) {
    return own_folder;
  }
  wchar16 module_path[folder_capacity];
  read_module_path(module_path, folder_capacity);
  wchar16* last_backslash = wcsrchr(module_path, L'\\');
  if (last_backslash != nullptr) {
    *last_backslash = 0;
  }
  // The length without the zero when the long form fits, else 0 (the folder
  // as the system started this executable stays) or the size it needs.
  DWORD length = GetLongPathNameW(module_path, own_folder, folder_capacity);
  if (length == 0 || length >= folder_capacity) {
    copy_wide_bounded(own_folder, module_path, folder_capacity);
  }
  size_t end = wide_length(own_folder);
  if (end > 0 && own_folder[end - 1] == L'\\') {
    own_folder[end - 1] = 0;
  }
  return own_folder;
}

// Sets one "NAME=VALUE" text; "NAME=" removes NAME.
static void apply_variable(const wchar16* text, const wchar16* app_dir) {
  const wchar16* equals = wcschr(text, L'=');
  variable_name[0] = 0;
  for (const wchar16* unit = text; unit < equals; unit++) {
    append_unit_bounded(variable_name, *unit, variable_capacity);
  }
  variable_value[0] = 0;
  append_expanded_argument(variable_value, variable_capacity, equals + 1, app_dir,
                           executable_folder());
  if (!SetEnvironmentVariableW(variable_name, equals[1] != 0 ? variable_value : nullptr)) {
    DWORD error = GetLastError();
    // Removing a variable that is not there is what was asked for.
    if (equals[1] != 0 || error != ERROR_ENVVAR_NOT_FOUND) {
      exit_with_os_error("Error, couldn't set a stored environment variable.", error);
    }
  }
}

const wchar16* prepare_application_process(const wchar16* app_dir) {
  const wchar16* text = stored_variables;
  for (unsigned i = 0; i < stored_variable_count; i++) {
    apply_variable(text, app_dir);
    text += wide_length(text) + 1;
  }
  if (stored_working_folder == settings_working_folder_app) {
    return app_dir;
  }
  if (stored_working_folder != settings_working_folder_exe) {
    return nullptr;
  }
  const wchar16* folder = executable_folder();
  if (wide_length(folder) == 2 && folder[1] == L':') {
    copy_wide_bounded(own_folder_as_root, folder, folder_capacity);
    append_unit_bounded(own_folder_as_root, L'\\', folder_capacity);
    return own_folder_as_root;
  }
  return folder;
}
