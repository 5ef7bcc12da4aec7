// What checking a cache folder costs, measured in process on the benchmark's
// unpacked application: the launcher's own check (the completion record, then
// every listed file's presence and size), and for comparison a check of the
// contents (every listed file read whole, then hashed with XXH64).
//
//   bench_cache_check PAYLOAD FOLDER [ROUNDS]
//
// PAYLOAD gives the fingerprint the record must name. Prints one line of
// key=value pairs (medians over ROUNDS, default 20, after one round unmeasured).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "payload/resources/fingerprint.h"
#include "raw_payload.h"
#include "unpack/cache/cache.h"
#include "unpack/cache/cache_format.h"
#include "unpack/write/unpack.h"

int argc = 0;
wchar16** argv = nullptr;

namespace {

double now_seconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool read_whole(const std::wstring& path, std::string* bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file, &size);
  if (ok) bytes->resize(static_cast<size_t>(size.QuadPart));  // within the capacity: no new pages
  for (size_t done = 0; ok && done < bytes->size();) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, 1 << 20));
    ok = ReadFile(file, &(*bytes)[done], want, &got, nullptr) && got > 0;
    done += got;
  }
  CloseHandle(file);
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int fail(const char* what) {
  fprintf(stderr, "bench_cache_check: %s\n", what);
  return 2;
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  if (count < 3) return fail("usage: bench_cache_check PAYLOAD FOLDER [ROUNDS]");
  int rounds = count > 3 ? _wtoi(arguments[3]) : 20;
  if (rounds < 1) rounds = 1;
  std::string payload;
  if (!read_whole(arguments[1], &payload)) return fail("cannot read the payload");
  if (!payload_find_fingerprint(reinterpret_cast<const unsigned char*>(payload.data()),
                                payload.size()))
    return fail("the payload has no fingerprint");
  const std::wstring folder = arguments[2];

  // The names and sizes the record lists, read as the launcher reads them.
  std::string record;
  if (!read_whole(folder + L"\\" + cache_record_name, &record)) return fail("no record");
  cache_record_cursor cursor;
  if (!cache_record_check(reinterpret_cast<const unsigned char*>(record.data()), record.size(),
                          payload_fingerprint, &cursor))
    return fail("the record does not check");
  std::vector<std::wstring> files;
  wchar16 name[entry_name_capacity];
  uint64_t size = 0;
  while (cache_record_next(&cursor, name, &size)) files.push_back(folder + L"\\" + name);

  std::vector<double> check, read, hash;
  // One buffer for every file, its memory touched once: the rounds measure
  // reading, not the allocation of fresh pages.
  std::string content;
  content.reserve(64u << 20);
  uint64_t bytes = 0, sum = 0;
  wchar16 main_library[main_library_path_capacity];
  for (int round = 0; round <= rounds; round++) {
    double t0 = now_seconds();
    if (!cache_folder_is_valid(folder.c_str(), main_library))
      return fail("the folder is not valid");
    double t1 = now_seconds();
    double reading = 0, hashing = 0;
    bytes = 0;
    for (const std::wstring& file : files) {
      double r0 = now_seconds();
      if (!read_whole(file, &content)) return fail("cannot read a listed file");
      double r1 = now_seconds();
      sum += kaprix_test::xxh64(content.data(), content.size(), 0);
      hashing += now_seconds() - r1;
      reading += r1 - r0;
      bytes += content.size();
    }
    if (round > 0) {
      check.push_back(t1 - t0);
      read.push_back(reading);
      hash.push_back(hashing);
    }
  }
  printf("files=%zu bytes=%llu check_s=%.6f check_min_s=%.6f read_s=%.6f hash_s=%.6f sum=%llx\n",
         files.size(), static_cast<unsigned long long>(bytes), median(check),
         *std::min_element(check.begin(), check.end()), median(read), median(hash),
         static_cast<unsigned long long>(sum));
  return 0;
}
