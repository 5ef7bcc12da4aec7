// Values fixed before the first stage runs and read by every later one: the
// runtime's split of the command line and the texts the launcher was built with.
//
// They are declared here, at the ground, because the target spec ({PROGRAM},
// {COMPANY}, ...) and the main library entry read them; they are defined by the
// entry (launcher/main.cpp) and the build information (launcher/build_info.cpp).
#pragma once

#include "base/wide.h"

// The runtime's split of the command line (no wildcard expansion), taken at entry
// and never changed; handed unchanged to run_code in the child.
extern int argc;
extern wchar16** argv;

// Compiled-in texts; the same settings feed the version resource.
extern const wchar16 company_name[];
extern const wchar16 product_name[];
extern const wchar16 product_version[];

// Where the application runs from, fixed when the launcher is packaged: a fresh
// folder under the temporary folder for each run, unpacked by a parent that
// relaunches itself and deletes the folder at the end (temp, the default), or a
// verified folder under the local application data that later runs reuse, with
// the main library run in the launcher's own process (cache).
enum launch_mode { launch_mode_temp = 0, launch_mode_cache = 1 };
extern launch_mode launcher_mode;
