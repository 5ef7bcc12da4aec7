// Linked into the fault tests' stable-folder launcher alone: ends the process
// at the step of a swap that KAPRIX_FAULT_SWAP_STEP names, as Task Manager or a
// crash would at that moment (the system closes its handles and so lets go of
// its locks; nothing of the launcher's runs after it). The shipped launchers
// have no such step: their hook stays null.
#include <windows.h>
#include <string.h>

#include "unpack/cache/stable_folder.h"

// What a test reads as the exit code of a start it stopped.
static const UINT stopped_exit_code = 0x57A8;

static void stop_at_named_step(const char* step) {
  char wanted[64];
  DWORD length = GetEnvironmentVariableA("KAPRIX_FAULT_SWAP_STEP", wanted, sizeof wanted);
  if (length > 0 && length < sizeof wanted && strcmp(wanted, step) == 0) {
    TerminateProcess(GetCurrentProcess(), stopped_exit_code);
  }
}

namespace {
struct install_hook {
  install_hook() {
    stable_swap_step_hook = stop_at_named_step;
  }
} installed;
}  // namespace
