// The benchmark launchers' answer to how many threads to unpack with (see
// unpack/write/parallel_unpack.h): the number in KAPRIX_BENCH_THREADS when it holds
// one, else none in particular, as the launcher's own answer. It takes the
// place of unpack/write/unpack_threads_wanted.cpp (an object file given to the
// linker wins over that library member), so that the driver can show how
// unpacking scales with one, two and the default number of threads.
#include <windows.h>

#include "unpack/write/parallel_unpack.h"

int unpack_threads_wanted() {
  wchar_t text[16];
  DWORD length = GetEnvironmentVariableW(L"KAPRIX_BENCH_THREADS", text, 16);
  if (length == 0 || length >= 16) {
    return 0;
  }
  int threads = 0;
  for (DWORD i = 0; i < length; i++) {
    if (text[i] < L'0' || text[i] > L'9' || threads > 1000) {
      return 0;
    }
    threads = threads * 10 + (text[i] - L'0');
  }
  return threads;
}
