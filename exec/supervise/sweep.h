// Removing the folders of earlier runs that ended without cleaning up (a parent
// killed from Task Manager, a crash, a power loss, a stop at a damaged payload).
//
// Only folders that carry a lock file of ours which nobody holds any more are
// touched (see unpack/run_lock.h), only in the temporary folder this run
// unpacks into, and only names of the shape the target spec gives. A folder of
// the same shape without a lock file (another program may name its folders
// alike) is never touched.
#pragma once

// Parent only, never on the path to run_code: at most sweep_candidate_limit lock
// files are looked at and the work stops after sweep_time_limit_milliseconds;
// what is left is taken up by a later run. This run's own folder (named by
// target_directory) is never touched, even with a lock nobody holds: such a
// lock is someone else's, made before this run could make its own.
void sweep_stale_target_directories();

// The same on a thread of its own, of background priority, started as soon as
// the target directory is named: a start that fails before its child starts
// (a damaged download clicked again and again) still removes what earlier runs
// left. Every report waits for it before the process ends
// (report_hook_before_exit), so that at most one failed run's folder is there
// at any time; finish_sweep_thread waits for it at the end of a run.
void start_sweep_thread();
void finish_sweep_thread();

// The same with the deadline given (a GetTickCount64 value): no lock is claimed
// and no entry removed after it.
void sweep_stale_target_directories_until(unsigned long long deadline);

const unsigned sweep_candidate_limit = 64;
const unsigned sweep_time_limit_milliseconds = 1000;
