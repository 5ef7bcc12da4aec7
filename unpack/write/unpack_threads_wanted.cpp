// The launcher's answer to how many threads to unpack with: none in particular,
// so the processors decide (parallel_unpack.h). Alone in its file, so that the
// benchmark's launcher can link its own definition in place of this one.
#include "unpack/write/parallel_unpack.h"

int unpack_threads_wanted() {
  return 0;
}
