// Values fixed before the first stage runs and read by every later one: the
// runtime's split of the command line, the texts and the mode of the launcher.
//
// They are declared here, at the ground, because the target spec ({PROGRAM},
// {COMPANY}, ...) and the main library entry read them; they are defined by the
// entry (launcher/main.cpp) and the build information (launcher/build_info.cpp),
// and the settings the packer records in the image replace the built-in texts
// and mode at start (payload/settings.h).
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
