// The child's hand-over to the packaged application.
#pragma once

#include "base/wide.h"

// Sets the stored variables and working folder (exec/app_process.h), loads the
// main library from the target directory and returns what its run_code
// returns for the argument count and vector given (the child passes the startup
// argc and argv on unchanged).
int enter_main_library(int argument_count, wchar16** arguments);
