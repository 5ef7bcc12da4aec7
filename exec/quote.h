// Quoting one argument for a Windows command line so that the usual splitting rules
// (those of CommandLineToArgvW and the C runtimes) give it back unchanged.
//
// Builds without windows.h; the tests check it against the system's own splitter.
#pragma once

#include "base/wide.h"

// Appends argument, quoted where needed, to the text in line (capacity in units,
// zero included). Stops the process rather than write a cut-short line.
void append_quoted_argument_to(wchar16* line, size_t capacity, const wchar16* argument);
