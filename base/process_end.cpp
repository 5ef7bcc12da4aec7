// The launcher's real process end (tests link their own, see process_end.h).
#include "base/process_end.h"

#include <stdlib.h>

void end_process(int code) {
  exit(code);
}
