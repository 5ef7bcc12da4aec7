// bench-memory: how much the decoder holds in each launcher instance, for
// one or more payload files.
//
// For each payload it decodes the way the launcher's reader does (128 KiB
// output window, default stream, one frame after another) and prints
// ZSTD_sizeof_DStream after the first name (what the child keeps for its
// whole life) and after the terminator (the parent's most), with the window
// sizes that the frame headers ask for. As a check against the real reader,
// it also runs the launcher's own payload reader over the same bytes and
// prints the heap it holds after the first name and after the whole archive
// (glibc's count of bytes in use, mmap'ed blocks included).
//
// usage: bench-memory PAYLOAD...
#include <malloc.h>
// Frame headers are read through the advanced part of the library's API.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/process_end.h"
#include "payload/reader.h"

// The real reader ends the process on a fault; here that is a plain exit
// with a note, since a broken payload makes every figure meaningless.
[[noreturn]] void end_process(int code) {
  std::fprintf(stderr, "bench-memory: the launcher's reader stopped with exit code %d\n", code);
  std::exit(code);
}

namespace {

struct replica {
  ZSTD_DStream* stream;
  ZSTD_inBuffer in;
  std::vector<unsigned char> window;
  size_t fill = 0;
  size_t pos = 0;
};

bool replica_read(replica* r, void* dest, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  bool more = false;
  while (n > 0) {
    if (r->fill > r->pos) {
      size_t take = std::min(n, r->fill - r->pos);
      std::memcpy(d, r->window.data() + r->pos, take);
      r->pos += take;
      d += take;
      n -= take;
    } else if (r->in.pos < r->in.size || more) {
      ZSTD_outBuffer out = {r->window.data(), r->window.size(), 0};
      size_t res = ZSTD_decompressStream(r->stream, &out, &r->in);
      if (ZSTD_isError(res)) return false;
      more = out.pos == out.size;
      r->fill = out.pos;
      r->pos = 0;
    } else {
      return false;
    }
  }
  return true;
}

bool replica_name(replica* r, bool* terminator) {
  unsigned char unit[2];
  *terminator = false;
  for (int i = 0;; ++i) {
    if (!replica_read(r, unit, 2)) return false;
    if (unit[0] == 0 && unit[1] == 0) {
      *terminator = i == 0;
      return true;
    }
  }
}

size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

double mib(size_t v) {
  return static_cast<double>(v) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-memory PAYLOAD...\n");
    return 1;
  }
  std::printf("zstd %s, decoder window of the reader %" PRIu64 " bytes\n", ZSTD_versionString(),
              payload_window_size);
  int status = 0;
  for (int a = 1; a < argc; ++a) {
    std::FILE* f = std::fopen(argv[a], "rb");
    if (!f) {
      std::fprintf(stderr, "bench-memory: cannot open %s\n", argv[a]);
      return 2;
    }
    std::vector<unsigned char> bytes;
    unsigned char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    if (bytes.size() < 13 || std::memcmp(bytes.data(), payload_magic, payload_magic_size) != 0) {
      std::fprintf(stderr, "bench-memory: %s is no payload\n", argv[a]);
      return 2;
    }

    // Frame windows as the headers ask.
    std::string windows;
    for (size_t pos = 3; pos + 10 < bytes.size();) {
      ZSTD_frameHeader h;
      if (ZSTD_getFrameHeader(&h, bytes.data() + pos, bytes.size() - pos) != 0) break;
      size_t size = ZSTD_findFrameCompressedSize(bytes.data() + pos, bytes.size() - pos);
      if (ZSTD_isError(size)) break;
      windows += (windows.empty() ? "" : ",") + std::to_string(h.windowSize);
      pos += size;
    }

    replica r;
    r.stream = ZSTD_createDStream();
    r.in = {bytes.data() + 3, bytes.size() - 3, 0};
    r.window.resize(payload_window_size);
    bool term = false;
    if (!replica_name(&r, &term) || term) {
      std::fprintf(stderr, "bench-memory: %s: no first name\n", argv[a]);
      return 2;
    }
    const size_t child_stream = ZSTD_sizeof_DStream(r.stream);
    // Walk the rest: size, content, next name, until the terminator.
    std::vector<unsigned char> skip(32768);
    for (;;) {
      unsigned char field[8];
      if (!replica_read(&r, field, 8)) return 2;
      uint64_t left = 0;
      for (int i = 7; i >= 0; --i) left = (left << 8) | field[i];
      while (left > 0) {
        size_t piece = left < skip.size() ? static_cast<size_t>(left) : skip.size();
        if (!replica_read(&r, skip.data(), piece)) return 2;
        left -= piece;
      }
      if (!replica_name(&r, &term)) return 2;
      if (term) break;
    }
    const size_t parent_stream = ZSTD_sizeof_DStream(r.stream);
    ZSTD_freeDStream(r.stream);

    // The launcher's own reader over the same bytes.
    const size_t before = heap_in_use();
    payload_reader_open(bytes.data() + 3, bytes.size() - 3);
    payload_read_name();
    const size_t child_heap = heap_in_use() - before;
    size_t parent_heap = child_heap;
    for (;;) {
      uint64_t left = payload_read_size();
      while (left > 0) {
        uint64_t piece = left < skip.size() ? left : skip.size();
        payload_read(skip.data(), piece);
        left -= piece;
      }
      const size_t now = heap_in_use() - before;
      if (now > parent_heap) parent_heap = now;
      if (!payload_read_name()) break;
    }
    payload_reader_close();

    std::printf(
        "%s: frame windows %s; child (first name): DStream %zu bytes (%.3f MiB), reader heap "
        "%.3f MiB; parent (whole archive): DStream %zu bytes (%.3f MiB), reader heap %.3f MiB\n",
        argv[a], windows.c_str(), child_stream, mib(child_stream), mib(child_heap), parent_stream,
        mib(parent_stream), mib(parent_heap));
  }
  return status;
}
