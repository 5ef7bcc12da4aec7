// The parent's end of the run: start the child, wait for it, pass its exit code on,
// delete the target directory (also when a console event ends the parent).
#pragma once

#include <windows.h>

#include "base/wide.h"

extern volatile HANDLE child_process_handle;
// Set once the child has been started (under the launch lock; tests set it).
extern bool child_launched;
// Set once a console event or the session's end has begun the run's end: no
// child is started after it (under the launch lock; tests clear it).
extern bool launching_refused;

// Fails with "Error, failed to register signal handler.".
void register_console_event_handler();

// The folder a program entry works in when it is not the launcher's own
// (exec/app_process.h); null: the child inherits the launcher's.
extern const wchar16* child_working_folder;

// Starts image_path (the own executable again, or the unpacked program) with
// child_command_line as built, inherited handles and environment, in
// child_working_folder. Fails with "Error, couldn't launch child".
//
// Under Wine a new process that dies while the system sets it up (its loader
// could not have its memory, on a busy machine) fails the call with
// ERROR_INTERNAL_ERROR; nothing of it ran, so it is started again, up to
// child_launch_tries times in all. Windows does not answer so, and any other
// failure is reported at once.
const int child_launch_tries = 3;
void launch_child(const wchar16* image_path);

// The call that creates the child: CreateProcessW, which the unit tests replace
// to fail as a busy Wine does.
typedef BOOL(WINAPI* create_process_function)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES,
                                              LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                                              LPSTARTUPINFOW, LPPROCESS_INFORMATION);
extern create_process_function create_child_process;

// Main thread, between launch_child and wait_for_child: a handle of the caller's
// own to wait on the child with and read its exit code through (to be closed by
// the caller), or null.
HANDLE duplicate_child_handle();

// Waits without a time limit; the child's exit code, or 1 when it cannot be read.
unsigned long wait_for_child();

// Gives a running child up to 5 s to end (then terminates it with 0xC000013A) and
// deletes the target directory, retrying for about 2 s. Reports nothing.
void cleanup_target_directory();

// The end of the console or of the session, from whichever thread hears of it: no
// child is started any more, a running one gets its grace period and is then
// ended, and the folder is deleted. The caller's process is ended right after.
void end_run_for_session_end();

// Closing the console, logoff and shutdown: no child is started any more, a
// running one gets its grace period, the folder is deleted, and the system's
// default handling ends the parent. Ctrl+C and Ctrl+Break once a child has been
// started: handled, nothing done (the child gets the event itself); before that
// they end the launcher like closing the console.
BOOL WINAPI console_event_handler(DWORD event_kind);

// For a launcher that waits for a program it need not clean up after (a cache
// folder, or a copy started by the application inside another run's folder):
// Ctrl+C and Ctrl+Break are left to the program, which shares the console and
// gets them too, so that its exit code is passed on; the end of the console or
// session ends the launcher as the system's default does. Reports nothing.
void register_pass_through_console_handler();
