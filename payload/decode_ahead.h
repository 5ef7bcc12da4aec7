// Decoding ahead: the parent's decompression calls made in advance on a second
// thread, each into a window of its own from a small ring, while the main thread
// writes the files of the windows decoded before.
//
// The calls are the very ones the reader would make itself, in the same order and
// each into an empty window of the same size, so their results are the same; the
// reader takes them one by one and decides exactly as before whether it wants the
// next one. Calls made ahead that the reader never takes (past the terminator) have
// no effect but the work: an error in one of them is never reported. The child
// never starts it: it reads a single name.
//
// Builds without windows.h on the host (POSIX threads), so the sanitizers and the
// fuzzer see it too; on Windows it uses the system's own thread, lock and
// condition variable, which under Wine wait without a round trip to the server.
#pragma once

#include <stdint.h>
#include <zstd.h>

// Windows of the ring, the one the reader is copying from included: enough to keep
// the decoder going across the creation and closing of a file, small beside the
// decoder's own history window.
const int decode_ahead_windows = 16;

// One decompression call as the reader sees it.
struct decoded_window {
  const unsigned char* bytes;  // the window the call wrote into
  uint64_t fill;               // bytes the call produced
  uint64_t input_pos;          // input consumed once the call had returned
  bool failed;                 // ZSTD_isError held for its result
};

// Starts the thread that makes the calls on stream and input; both belong to it
// until decode_ahead_stop. False, with nothing started, when the ring's memory or
// the thread cannot be had: the caller then simply makes the calls itself.
bool decode_ahead_start(ZSTD_DStream* stream, ZSTD_inBuffer* input);

// The result of the next call in call order, waiting for it when it is not there
// yet. The window of the result taken before goes back to the ring. Never asked
// for more calls than the thread makes: it stops only after an error or once all
// input is consumed by a call that did not fill its window, the points at which
// the reader too stops asking.
void decode_ahead_next(decoded_window* result);

// Stops the thread (a call under way is finished first) and frees the ring.
void decode_ahead_stop();
