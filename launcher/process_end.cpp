// The launcher's real process end (tests link their own, see process_end.h).
#include "launcher/process_end.h"

#include <stdlib.h>

void end_process(int code) { exit(code); }
