// The payload stream reader: turns the compressed stream that follows the magic into
// archive bytes, on demand and strictly in order, through one 128 KiB window.
//
// Builds without windows.h: it sees only a pointer to the resource bytes.
#pragma once

#include <stdint.h>

#include "base/wide.h"
#include "payload/format.h"

// Set once when the reader is opened, never cleared. The console event handler
// reads it from another thread: a single byte written once from 0 to 1 before the
// first archive byte is read, so a plain store and load suffice.
extern volatile unsigned char unpack_started;

// The current entry's name with its zero unit.
extern wchar16 entry_name[entry_name_capacity];

// Number of ZSTD_decompressStream calls whose output the reader has taken; lets the
// tests check when the library is called (never before the first read, never after
// the terminator). Calls a decoding thread made ahead and the reader never took are
// not counted.
extern uint64_t payload_decompress_calls;

// Compressed bytes consumed by the decompression calls whose output the reader
// has taken so far: how far the unpacking has got, for the progress window,
// which reads it from its own thread (a whole, aligned 64-bit value).
extern volatile uint64_t payload_input_consumed;

// Sets the reader up over the bytes after the magic. No decompression happens yet.
void payload_reader_open(const unsigned char* input, uint64_t input_size);

// The resource the reader was opened over, magic first (the reader is opened over
// the bytes after the magic), for what finds things at its end.
void payload_reader_resource(const unsigned char** resource, uint64_t* size);

// From now on the decompression calls are made ahead on a second thread (see
// decode_ahead.h); everything the reader hands out, and where it stops, stays the
// same. For the parent, right after opening; the child never calls it. If the
// thread cannot be had, the reader goes on without it.
void payload_reader_decode_ahead();

// Copies exactly count archive bytes to destination or ends the process.
void payload_read(void* destination, uint64_t count);

// The next count archive bytes where they already lie, in the window the reader
// hands out from, consumed as payload_read would consume them; nullptr, with
// nothing consumed, when the window holds fewer. Never decompresses. The bytes stay
// valid until the next read. Spares the copy of most content on its way to a file.
const unsigned char* payload_read_in_place(uint64_t count);

// Reads the next name into entry_name; false at the terminator.
bool payload_read_name();

// True when the zero-terminated name is a relative path that stays inside the
// folder it is joined to: no empty, "." or ".." components (trailing dots and
// blanks count, as Windows drops them), no colon; "/" counts as a separator.
bool entry_name_stays_inside(const wchar16* name);

// Reads the size field that follows a name.
uint64_t payload_read_size();

// Stops the decoding thread if there is one and releases the decompression stream
// and the windows (parent only, after the terminator).
void payload_reader_close();
