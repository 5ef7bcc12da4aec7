// What the packer stored for the application's process beside its command
// line: variables to set or remove ("--env"), and the folder it works in
// ("--cwd"). An interpreter often needs both (PYTHONHOME, NODE_OPTIONS, a
// plug-in path), and neither the caller nor the current folder can name the
// unpacked folder. They are set where the application runs or is started,
// right before: for a main library in the process that calls run_code (the
// child instance, or the launcher itself in cache mode), so that the launcher
// has found its folder with the caller's environment; for a program in the
// launcher that starts it, which it inherits them from.
#pragma once

#include "base/wide.h"

// The packed executable's folder, its components in their long form, without
// a trailing backslash (a bare "C:" in a drive root): "{EXE_DIR}". Filled once.
const wchar16* executable_folder();

// Sets and removes the stored variables in the own environment, in order,
// their placeholders expanded with app_dir and executable_folder(). Stops the
// process at a limit when an expansion does not fit a variable, and with a
// report when the system refuses one. Returns the folder the application is
// to work in: null for the caller's (inherited as it is), else app_dir or the
// executable's folder.
const wchar16* prepare_application_process(const wchar16* app_dir);
