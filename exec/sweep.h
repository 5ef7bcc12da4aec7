// Removing the folders of earlier runs that ended without cleaning up (a parent
// killed from Task Manager, a crash, a power loss, a stop at a damaged payload).
//
// Only folders that carry a lock file of ours which nobody holds any more are
// touched (see unpack/run_lock.h), only in the temporary folder this run
// unpacks into, and only names of the shape the target spec gives. A folder of
// the same shape without a lock file (another program may name its folders
// alike) is never touched.
#pragma once

// Parent only, while the child runs (never on the path to run_code): at most
// sweep_candidate_limit lock files are looked at and the work stops after
// sweep_time_limit_milliseconds; what is left is taken up by a later run.
void sweep_stale_target_directories();

// The same with the deadline given (a GetTickCount64 value): no lock is claimed
// and no entry removed after it.
void sweep_stale_target_directories_until(unsigned long long deadline);

const unsigned sweep_candidate_limit = 64;
const unsigned sweep_time_limit_milliseconds = 1000;
