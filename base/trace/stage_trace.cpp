// The launcher's stage marks: nothing is recorded. See stage_trace.h.
#include "base/trace/stage_trace.h"

void stage_mark(const char*) {}

void stage_report(bool) {}
