// The parent's unpacking of a payload that carries a frame index: its frames
// decoded and written on several threads (payload/frames/frame_unpack.h), into the
// target directory, which must exist.
//
// Whatever goes wrong on the way (a damaged frame, an index that disagrees with
// its frames, a name that appears twice, a file that cannot be made, no memory)
// ends the attempt: every thread stops, what it wrote is removed again, and the
// caller reads the stream from its start as for a payload without an index. So
// every outcome, failures, their messages and what they leave on disk included,
// is exactly the stream's.
#pragma once

#include <stdint.h>

// The threads to unpack with: as many as processors this process may run on, at
// most unpack_max_threads, one on one processor. Each holds a decompression
// stream with a frame's window (8.3 MiB with the writer's default window of
// 8 MiB) and a 128 KiB window to decode into: six keep the parent below 64 MB
// on any machine. One thread decodes and writes 540 to 680 MB/s under Wine here
// (two, 1.5 to 1.9 times that), so six outrun what most disks take in, and the
// benchmark application's nine frames would leave more threads waiting.
const int unpack_max_threads = 6;
int unpack_thread_count();

// Threads asked for in place of the count above, 0 for none: the launcher's own
// definition (unpack_threads_wanted.cpp) says 0; the benchmark's launcher links
// one that reads a number from its environment, to show how unpacking scales.
int unpack_threads_wanted();

enum indexed_outcome {
  indexed_unpacked,  // the payload was unpacked from its frame index, whole
  indexed_none,      // it carries no usable index; nothing was done
  indexed_failed,    // the attempt failed: the target directory is empty again but
                     // for what it held before, and main_library_path is empty
};

// Unpacks resource (the payload, magic first) from its frame index.
indexed_outcome unpack_indexed_payload(const unsigned char* resource, uint64_t size);
