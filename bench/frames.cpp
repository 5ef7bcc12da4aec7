// bench_frames: the unpacking of an indexed payload taken apart, in one
// process, with the launcher's own code: its frames decoded alone (a sink that
// writes nothing) and decoded and written into a fresh folder (the launcher's
// unpack_indexed_payload), each with every thread count asked for, in
// interleaved rounds (each run's times also go to standard error). Prints one
// line per thread count with the medians:
//
//   frames threads=N decode_s=... unpack_s=... rounds=R
//
// usage: bench_frames PAYLOAD WORKDIR ROUNDS THREADS...   (0: the launcher's own count)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "payload/frames/frame_index.h"
#include "payload/frames/frame_unpack.h"
#include "unpack/remove_tree.h"
#include "unpack/target_spec.h"
#include "unpack/write/parallel_unpack.h"
#include "unpack/write/unpack.h"

// What the launcher's entry defines for the rest of its code.
int argc = 0;
wchar16** argv = nullptr;

namespace {

int threads_asked = 0;

bool open_nothing(void*, uint64_t, const wchar16*, uint64_t, uint64_t, bool, void** file) {
  *file = nullptr;
  return true;
}
bool write_nothing(void*, void*, const unsigned char*, uint64_t) {
  return true;
}
void close_nothing(void*, void*) {}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int unpack_threads_wanted() {
  return threads_asked;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: bench_frames PAYLOAD WORKDIR ROUNDS THREADS...\n");
    return 1;
  }
  HANDLE file =
      CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER size;
  if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
    fprintf(stderr, "bench_frames: cannot open the payload\n");
    return 2;
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const unsigned char* bytes =
      mapping ? static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))
              : nullptr;
  frame_index index;
  if (bytes == nullptr ||
      !payload_find_frame_index(bytes, static_cast<uint64_t>(size.QuadPart), &index)) {
    fprintf(stderr, "bench_frames: the payload carries no frame index\n");
    return 2;
  }
  std::wstring work = argv[2];
  int rounds = _wtoi(argv[3]);
  std::vector<int> counts;
  for (int i = 4; i < argc; i++) counts.push_back(_wtoi(argv[i]));
  std::vector<std::vector<double>> decode(counts.size()), unpack(counts.size());
  CreateDirectoryW(work.c_str(), nullptr);
  for (int round = -1; round < rounds; round++) {
    for (size_t k = 0; k < counts.size(); k++) {
      size_t c = (k + static_cast<size_t>(round + 1)) % counts.size();
      threads_asked = counts[c];
      frame_unpack_sink nothing = {nullptr,       open_nothing, write_nothing,
                                   close_nothing, nullptr,      nullptr};
      LARGE_INTEGER start;
      QueryPerformanceCounter(&start);
      if (!unpack_indexed_frames(&index, unpack_thread_count(), &nothing)) {
        fprintf(stderr, "bench_frames: decoding failed\n");
        return 2;
      }
      double decoded = seconds_since(start);

      std::wstring folder =
          work + L"\\frames_" + std::to_wstring(round + 1) + L"_" + std::to_wstring(counts[c]);
      CreateDirectoryW(folder.c_str(), nullptr);
      wcscpy(target_directory, folder.c_str());
      forget_made_directories();
      main_library_path[0] = 0;
      QueryPerformanceCounter(&start);
      if (unpack_indexed_payload(bytes, static_cast<uint64_t>(size.QuadPart)) != indexed_unpacked) {
        fprintf(stderr, "bench_frames: unpacking failed\n");
        return 2;
      }
      double unpacked = seconds_since(start);
      tree_removal removal;
      remove_tree(folder.c_str(), 0, &removal);
      if (round >= 0) {
        decode[c].push_back(decoded);
        unpack[c].push_back(unpacked);
      }
      fprintf(stderr, "round %d threads %d decode %.1f ms unpack %.1f ms\n", round, counts[c],
              decoded * 1000, unpacked * 1000);
    }
  }
  for (size_t c = 0; c < counts.size(); c++) {
    threads_asked = counts[c];
    printf("frames threads=%d asked=%d decode_s=%.6f unpack_s=%.6f rounds=%d\n",
           unpack_thread_count(), counts[c], median(decode[c]), median(unpack[c]), rounds);
  }
  return 0;
}
