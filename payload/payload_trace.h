// The payload's layout in the trace (base/trace/trace.h): its size, its Zstandard
// frames with their compressed sizes, the fingerprint frame and the trailer,
// read from the frame headers without decoding anything. Called only while
// the trace is on.
#pragma once

#include <stdint.h>

const unsigned payload_trace_frame_limit = 8;

void trace_payload_layout(const unsigned char* payload, uint64_t size);
