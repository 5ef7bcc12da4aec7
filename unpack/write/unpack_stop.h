// Stopping the parent's unpacking from another thread. A console event (Ctrl+C,
// Ctrl+Break, the console closed) or the end of the session may come while the
// parent still writes the application's files; its handler then removes the
// folder and lets the process end. Were the writers still going, the removal
// would race them: files made after it pass would stay behind, and a file being
// written is held open. And ending a process in the middle of its writers'
// system calls sometimes never finished under Wine 8 (measured: about one in
// three Ctrl+C during a 600 MB unpacking left the process hanging for good).
//
// So the writers look at a request before each file they open and, once there
// is one, wait there for the process to end, holding no file; whoever asked
// waits until nothing more is written for a moment, then removes the folder.
#pragma once

// Around the parent's unpacking: a stop can be asked only between the two.
void unpack_writers_begin();
void unpack_writers_end();

// Called by every thread that writes, before it opens an entry's file: returns
// at once unless a stop was asked, and never returns after.
void unpack_stop_point();

// While the parent unpacks: asks the writers to stop at their next file and
// waits until nothing has been written for unpack_settle_quiet_milliseconds,
// at most unpack_settle_most_milliseconds (a file being written is finished
// first; whatever is still written after that the removal's retries meet).
// Returns at once, asking nothing, before the unpacking and after it.
void unpack_stop_and_settle();

const unsigned long unpack_settle_quiet_milliseconds = 100;
const unsigned long unpack_settle_most_milliseconds = 2000;
