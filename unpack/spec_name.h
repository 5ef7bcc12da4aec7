// Recognising the names a target spec gives its folders, so that folders of
// runs that ended without cleaning up can be told from anything else of the
// same shape in the same place, and the name of a folder's lock file (see
// run_lock.h). Builds without windows.h.
#pragma once

#include "base/wide.h"

// Beside each folder of ours lies its lock file: the folder's name and this
// suffix, in both launch modes.
extern const wchar16 run_lock_suffix[];
const size_t run_lock_suffix_length = 5;

// True when the first length units of name are what the template component
// (one path component of a target spec, such as "onefile_{PID}_{TIME}") can
// expand to: its literal text exactly, {PID} and {TIME} each as one or more
// decimal digits. Any other placeholder matches nothing: a name that depends on
// the program, the user or the version is never taken for a run's own.
bool name_fits_spec_component(const wchar16* name, size_t length, const wchar16* component);

// Length of the component's literal text before its first placeholder (all of it
// when there is none).
size_t spec_component_literal_prefix(const wchar16* component);
