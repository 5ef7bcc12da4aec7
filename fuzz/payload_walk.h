// One walk over a payload the way the parent instance unpacks it: open the stream
// reader over the bytes after the magic, then name, size and content in pieces of at
// most 32,768 bytes, entry after entry, up to the terminator.
//
// The launcher's reports end the process through end_process; the walk's own
// definition of it jumps back here, so an orderly stop is an outcome, not a crash.
// Everything the reader hands out is compared with an independent decoding of the
// same input by the zstd library, so a reader that skips, repeats or invents bytes is
// caught even when it does not crash. That decoding is written here on purpose,
// apart from the shared test helpers, so that it cannot share a fault with them.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum walk_outcome {
  walk_complete,  // the terminator was read
  walk_stopped,   // the launcher ended the process (stop_code says how)
  walk_capped,    // the walk gave up at its own limit on archive bytes
};

struct walk_result {
  walk_outcome outcome;
  int stop_code;           // the code given to end_process when stopped
  uint64_t entries;        // entries whose content was read completely
  uint64_t archive_bytes;  // archive bytes handed out by the reader
  bool indexed;            // both ways: walk_indexed used the index and succeeded
};

// Archive bytes one walk reads at most. Run-length blocks turn a few input bytes
// into 128 KiB each, so without a limit a small input could keep one walk busy for
// seconds; nothing past this point differs from what came before it.
const uint64_t walk_archive_cap = 64ull << 20;

// Walks INPUT (the resource bytes after the magic, trailer included when present),
// with the decompression calls made by the reader itself or, with decode_ahead, by
// its decoding thread. A broken invariant aborts the process with a message on
// standard error.
walk_result walk_payload(const unsigned char* input, size_t size, bool decode_ahead);

// Walks INPUT both ways; the two walks must hand out the same bytes and end at the
// same point with the same outcome (else the process aborts). Returns that outcome.
walk_result walk_payload_both_ways(const unsigned char* input, size_t size);

// The parent's other way: when INPUT (after the magic) carries a frame index the
// launcher would use, unpacks its frames on two threads into files in memory. An
// unpacking that succeeds must give exactly the entries of the stream read from
// its start, names, sizes and contents (else the process aborts); one that fails
// is fine, the launcher then reads the stream. True when the index was used and
// the unpacking succeeded.
bool walk_indexed(const unsigned char* input, size_t size);
