// Values fixed before the first stage runs and read by every later one: the
// runtime's split of the command line, the texts and the mode of the launcher.
//
// They are declared here, at the ground, because the target spec ({PROGRAM},
// {COMPANY}, ...) and the main library entry read them; they are defined by the
// entry (launcher/main.cpp) and the build information (launcher/build_info.cpp),
// and the settings the packer records in the image replace the built-in texts
// and mode at start (payload/resources/settings.h).
#pragma once

#include "base/wide.h"

// The runtime's split of the command line (no wildcard expansion), taken at entry
// and never changed; handed unchanged to run_code in the child.
extern int argc;
extern wchar16** argv;

// Company, product and version texts: the compiled-in ones (which the same build
// settings write into the version resource), or those of the image's settings.
extern const wchar16* company_name;
extern const wchar16* product_name;
extern const wchar16* product_version;

// Where the application runs from, fixed when the launcher is packaged: a fresh
// folder under the temporary folder for each run, unpacked by a parent that
// relaunches itself and deletes the folder at the end (temp, the default), or a
// verified folder under the local application data that later runs reuse, with
// the main library run in the launcher's own process (cache).
enum launch_mode { launch_mode_temp = 0, launch_mode_cache = 1 };
extern launch_mode launcher_mode;

// What the application's entry is, fixed when the launcher is packaged: a library
// exporting run_code, loaded by a child instance of the launcher (the default),
// or a program (.exe) that the launcher starts as a process of its own.
enum entry_kind { entry_kind_library = 0, entry_kind_program = 1 };
extern entry_kind launcher_entry;

// The settings' flags (settings_flag_* in payload/format.h); 0 without settings.
extern unsigned launcher_flags;

// Arguments the packer stored for a program entry, placed before the user's: the
// texts one after the other, each closed by its zero unit (none when the count
// is 0).
extern unsigned stored_argument_count;
extern const wchar16* stored_arguments;

// The base folder templates the packer stored for temp mode's run folders and
// for cache mode's product folders (unpack/template/folder_template.h); null when it
// stored none, and the defaults apply.
extern const wchar16* unpack_dir_template;
extern const wchar16* cache_dir_template;

// Variables the packer stored for the application, set before it starts: the
// "NAME=VALUE" texts one after the other, each closed by its zero unit ("NAME="
// removes NAME); and the folder it runs in (settings_working_folder_* of
// payload/format.h: the caller's, the application's or the executable's).
extern unsigned stored_variable_count;
extern const wchar16* stored_variables;
extern unsigned stored_working_folder;
