// The child's command line: the parent's own arguments, the first replaced by the
// executable's full path (or, for a program entry, by the program's path followed
// by the stored arguments), quoted again.
#pragma once

#include "base/wide.h"

const size_t relaunch_path_capacity = 4096;
// CreateProcessW takes a command line of at most 32,767 units counting its
// terminating zero, so the longest line is 32,766 units. A line one unit longer is
// refused by Windows, and cut short without a word by Wine: it is a limit here.
const size_t child_command_line_capacity = 32767;

extern wchar16 relaunch_path[relaunch_path_capacity];
extern wchar16 child_command_line[child_command_line_capacity];

// Fills relaunch_path with the own module path once. A path the system had to cut
// at the buffer's size is not a path to start: the process stops.
void ensure_relaunch_path();

// Builds child_command_line from GetCommandLineW.
void build_child_command_line();

// Builds child_command_line for a program entry: the program's full path
// (main_library_path), the stored arguments with app_dir for "{APP_DIR}" and the
// executable's folder for "{EXE_DIR}", then the arguments of GetCommandLineW
// after the first, each quoted.
void build_program_command_line(const wchar16* app_dir);
