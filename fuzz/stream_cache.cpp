// Keeps the decoder's big buffers between inputs of the walk.
//
// The reader creates a fresh decompression stream for every input, and a frame with
// window log 27 makes the library allocate about 128 MiB for it. Under the address
// sanitizer every such allocation maps fresh memory and poisons 16 MiB of shadow,
// which costs far more than the walk itself and left the fuzzer at a few inputs per
// second. The fuzz programs are linked with --wrap=ZSTD_createDStream, so that the
// reader and the reference decoder alike get this file's stream (the library is a
// static archive, whose own definition cannot simply be overridden): the same
// default stream, except that its memory comes from an allocator that keeps the
// largest freed blocks and hands them out again for the next input. Window limit, dictionaries and
// checksums stay at the library's defaults, so what the reader decodes does not change.
//
// The indexed walk decodes on several threads at once, so the kept blocks are
// taken and given back under a lock.
#define ZSTD_STATIC_LINKING_ONLY
#include <stdlib.h>
#include <zstd.h>

#include <mutex>

// Blocks at least this large are kept; the small ones are cheap to make anew.
static const size_t kept_minimum = 1 << 20;

struct kept_block {
  void* block;
  size_t size;
};
// A stream holds an input block buffer and an output window; the reader's, the
// reference decoder's and the indexed walk's two streams hold two of each.
static kept_block kept[8];
static std::mutex kept_lock;

// Sizes are stored in front of each block, so that a free knows what it returns.
static const size_t header = 16;

static void* cached_alloc(void*, size_t size) {
  if (size >= kept_minimum) {
    std::lock_guard<std::mutex> hold(kept_lock);
    for (kept_block& k : kept) {
      if (k.block != nullptr && k.size == size) {
        void* block = k.block;
        k.block = nullptr;
        return static_cast<unsigned char*>(block) + header;
      }
    }
  }
  unsigned char* block = static_cast<unsigned char*>(malloc(size + header));
  if (block == nullptr) {
    return nullptr;
  }
  *reinterpret_cast<size_t*>(block) = size;
  return block + header;
}

static void cached_free(void*, void* address) {
  if (address == nullptr) {
    return;
  }
  unsigned char* block = static_cast<unsigned char*>(address) - header;
  size_t size = *reinterpret_cast<size_t*>(block);
  if (size >= kept_minimum) {
    std::lock_guard<std::mutex> hold(kept_lock);
    for (kept_block& k : kept) {
      if (k.block == nullptr) {
        k.block = block;
        k.size = size;
        return;
      }
    }
  }
  free(block);
}

extern "C" ZSTD_DStream* __wrap_ZSTD_createDStream(void) {
  ZSTD_customMem memory = {cached_alloc, cached_free, nullptr};
  return ZSTD_createDStream_advanced(memory);
}
