// The word that the application runs, for a progress window waiting for it.
//
// A windowed launcher that shows its progress window while unpacking makes an
// event named after its own process id; the process that runs the main
// library (the child in temp mode, the same process in cache mode) sets it
// right before run_code, and the window closes. The child finds the name
// through KAPRIX_ONEFILE_PARENT, which it has anyway; when no window was
// shown there is no event, and looking for it is one failed open.
#pragma once

#include <stddef.h>

#include "base/wide.h"

// "Local\kaprix-entry-<process id>" into name; stops the process rather than
// cut it (the capacity below is always enough for a process id).
const size_t entry_event_name_capacity = 64;
void form_entry_event_name(wchar16* name, const wchar16* process_id);

// Sets the event of the process named by KAPRIX_ONEFILE_PARENT, if it has one.
void signal_entry_reached();
