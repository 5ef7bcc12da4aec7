// The unpacking in the trace (base/trace/trace.h): the first folders and files made,
// one line each, then a summary of all of them, so that a payload of ten
// thousand files does not bury the rest of the trace. Called only while the
// trace is on.
#pragma once

#include <stdint.h>

#include "base/wide.h"

const unsigned unpack_trace_item_limit = 16;

void unpack_trace_folder(const wchar16* path);
void unpack_trace_file(const wchar16* path, uint64_t size);

// Counts, bytes and the time since the first item; at the end of the unpacking.
void unpack_trace_summary();
