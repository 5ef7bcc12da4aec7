// end_process for the in-process tests; see stop_seam.h.
#include "tests/unit/stop_seam.h"

#include <stdio.h>

#include "base/process_end.h"

void end_process(int code) {
  fflush(stdout);
  fflush(stderr);
  throw process_stopped{code};
}
