// The launcher's settings record (RT_RCDATA 28, layout in payload/format.h): the
// company, product and version texts, the launch mode, the kind of entry, the
// stored arguments, the flags and the base folder templates that the packer
// recorded, and what it stored for the application's process: variables and
// the working folder.
// Read once at start, before the target spec is expanded, so every later stage
// sees one set of values.
#pragma once

#include <stdint.h>

#include "base/wide.h"
#include "payload/format.h"

struct launcher_settings {
  wchar16 company_name[settings_text_capacity];
  wchar16 product_name[settings_text_capacity];
  wchar16 product_version[settings_text_capacity];
  uint16_t mode;        // a launch_mode value (base/startup.h)
  uint16_t entry_kind;  // an entry_kind value (base/startup.h)
  uint32_t flags;       // settings_flag_* (payload/format.h)
  // The stored arguments one after the other, each closed by its zero unit.
  uint16_t argument_count;
  wchar16 arguments[settings_arguments_capacity];
  // The base folder templates; empty when the record has none.
  wchar16 unpack_dir[settings_folder_template_capacity];
  wchar16 cache_dir[settings_folder_template_capacity];
  // The stored variables, "NAME=VALUE" each, laid out as the arguments are.
  uint16_t variable_count;
  wchar16 variables[settings_variables_capacity];
  uint16_t working_folder;  // settings_working_folder_*
};

// Checks a settings record whole and fills *settings from it; false when it is not
// sound (then *settings holds nothing usable). Builds without windows.h.
bool settings_parse(const unsigned char* bytes, uint64_t size, launcher_settings* settings);

#ifdef _WIN32
// Reads RT_RCDATA 28 of the own image. When it is there, its texts and mode become
// company_name, product_name, product_version, launcher_mode, launcher_entry,
// launcher_flags, the stored arguments, variables and working folder and the
// folder templates (base/startup.h);
// without it the built-in values stay. A record that is there but unsound ends the
// process with "Error, couldn't read launcher settings." rather than running with
// values the packer did not write.
void settings_load();
#endif
