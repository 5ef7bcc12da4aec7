// Unpacking the frames a frame index describes, several at once: each thread
// takes the next frame not yet taken, decodes it on a decompression stream of its
// own (the frames are independent) and hands its entries to a sink that makes
// and writes the files. A frame that begins inside an entry's content writes into
// the file an earlier frame made, at its offset in the entry.
//
// What a frame holds is checked against the index as it is decoded: it must
// decode to exactly the archive bytes between its offset and the next frame's,
// end exactly where the next frame begins, and leave the archive exactly where the
// next frame's record says it begins (which entry, how far into it); an entry that
// goes on into the next frame is handed over with its name and size. The chain of
// these checks from frame 0 at archive offset 0 makes every byte go where the
// stream read from its start puts it, or the unpacking fails.
//
// Names are checked as the stream reader checks them (entry_name_stays_inside).
// Frames may begin at a name, right after the first name (the first name has a
// frame of its own, for the child), or inside content; an index that cuts
// elsewhere fails.
//
// Builds without windows.h; the threads are those of threads.h.
#pragma once

#include <stdint.h>

#include "base/wide.h"
#include "payload/frames/frame_index.h"

// Where the entries go. The calls come from several threads at once, each
// about its own file; a false return stops the unpacking.
struct frame_unpack_sink {
  void* context;
  // Entry number `entry` with its name and size: begins here (continued false:
  // its file is made new, offset is 0) or goes on at content offset `offset`
  // (continued: an earlier open of the same entry made its file). *file is
  // handed to write and close.
  bool (*open)(void* context, uint64_t entry, const wchar16* name, uint64_t size, uint64_t offset,
               bool continued, void** file);
  bool (*write)(void* context, void* file, const unsigned char* bytes, uint64_t count);
  // Every opened file is closed once, also after a failure.
  void (*close)(void* context, void* file);
  // Where a frame's compressed bytes, `size` of them from `offset` in the
  // resource, can be read, given back with unmap once the frame is decoded (a
  // view of their own, so that they leave the working set then); null, or a
  // map that gives null, reads them where the index found them.
  const unsigned char* (*map)(void* context, uint64_t offset, uint64_t size, const void** token);
  void (*unmap)(void* context, const void* token);
};

// The most threads one unpacking uses, however many processors there are.
const int frame_unpack_max_threads = 64;

// Unpacks every frame of index on up to `threads` threads, the calling one among
// them. True when all frames decoded, agreed with the index and the sink took
// everything; false at the first failure of any kind (damage, an index that
// disagrees, a sink that refuses, no memory for a stream), once every thread has
// stopped. What the sink was given before a failure stays given.
bool unpack_indexed_frames(const frame_index* index, int threads, const frame_unpack_sink* sink);

// Number of decompression streams and windows the last unpack_indexed_frames
// made (one per thread that took part); lets the tests see how many ran.
extern int frame_unpack_threads_used;
