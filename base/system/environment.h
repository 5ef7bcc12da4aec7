// The launcher's access to its own environment: ASCII names, UTF-16 values.
//
// A missing and an empty variable read alike (null): the system cannot tell an
// empty value from a missing one through GetEnvironmentVariableW's result either.
#pragma once

#include "base/wide.h"

// Heap copy of the value, owned by the caller; null when missing, empty or longer
// than the largest value the system stores.
wchar16* read_environment_variable(const char* name);
void set_environment_variable(const char* name, const wchar16* value);
void unset_environment_variable(const char* name);
