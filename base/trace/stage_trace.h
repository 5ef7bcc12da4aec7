// Marks on the way through the run sequence, for the benchmark.
//
// The launcher links the empty definitions of stage_trace.cpp, so a mark costs one
// call that does nothing. The benchmark's traced launcher links its own
// definitions instead (an object file given to the linker wins over this library
// member), which read the system clock at every mark and print the marks once the
// role's work is done; scripts/bench.sh splits the start of both roles with them.
// stage_trace.cpp must hold nothing else, or the library member would be pulled in
// beside the traced definitions.
#pragma once

// Records the moment a stage ended; name is a static text such as "expanded".
void stage_mark(const char* name);

// Hands the recorded marks on (the child after run_code has returned, the parent
// at its end).
void stage_report(bool child);
