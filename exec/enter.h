// The child's hand-over to the packaged application.
#pragma once

// Loads the main library from the target directory and returns what its run_code
// returns for the startup argc and argv.
int enter_main_library();
