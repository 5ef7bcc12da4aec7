// The payload's fingerprint (payload/format.h): found in the resource bytes without
// decoding anything, since it ends at a fixed distance from the resource's end.
// A launcher that keeps its unpacked application between runs names its folder
// after it and checks that folder's completion record against it.
//
// Builds without windows.h.
#pragma once

#include <stdint.h>

#include "base/wide.h"
#include "payload/format.h"

// A folder name carries the first 8 bytes as 16 lower-case hex digits: enough
// to tell builds apart at a glance; the record holds all 32 bytes.
const size_t fingerprint_text_units = 16;
const size_t fingerprint_text_capacity = fingerprint_text_units + 1;

extern unsigned char payload_fingerprint[payload_fingerprint_size];
// Empty until payload_find_fingerprint has found one.
extern wchar16 payload_fingerprint_text[fingerprint_text_capacity];

// Fills payload_fingerprint and its text from the resource bytes. False, and
// both left empty, when the payload carries no fingerprint frame before an
// intact trailer (another writer, or a damaged end).
bool payload_find_fingerprint(const unsigned char* bytes, uint64_t size);
