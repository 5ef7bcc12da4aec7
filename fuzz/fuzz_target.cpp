// libFuzzer entry for the payload stream reader: each input is the payload resource
// as the reader sees it, the bytes after the magic (a trailer is part of the input
// when the input has one; the reader never looks at it).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "fuzz/payload_walk.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader's reports go to standard output; thousands of them per second would
  // only bury libFuzzer's own lines, which go to standard error.
  if (freopen("/dev/null", "w", stdout) == nullptr) {
    perror("freopen /dev/null");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  walk_payload_both_ways(data, size);
  return 0;
}
