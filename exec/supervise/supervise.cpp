// Child supervision, console events and cleanup; see supervise.h.
//
// Two threads meet here: the main thread (launch, wait, cleanup) and the thread the
// system creates to deliver a console event to console_event_handler, at any time
// after registration. How they are kept apart:
//   - The child's process handle that the handler may use lives in
//     child_process_handle. Whoever takes it out of the slot with an atomic
//     exchange owns it and is the only one to close it; the other finds the slot
//     empty. So the handle is closed exactly once and never used after.
//   - The main thread does its unbounded wait on a duplicate that only it holds,
//     so the handler closing the slot's handle can never pull a handle out from
//     under that wait.
//   - The deletion runs under a lock, so it never runs on both threads at once; a
//     second cleanup simply finds the directory gone.
//   - Starting the child and a handler's decision to end the parent exclude each
//     other (launch_lock): a parent that is being ended starts no child, so no
//     application is left running from a folder being deleted.
#include "exec/supervise/supervise.h"

#include "base/report/report.h"
#include "base/startup.h"
#include "base/trace/trace.h"
#include "base/wide.h"
#include "exec/blocked_code.h"
#include "exec/command_line.h"
#include "payload/reader.h"
#include "unpack/remove_tree.h"
#include "unpack/run_lock.h"
#include "unpack/target_spec.h"
#include "unpack/write/unpack.h"
#include "unpack/write/unpack_stop.h"

volatile HANDLE child_process_handle = nullptr;
bool child_launched = false;
bool launching_refused = false;
static SRWLOCK launch_lock = SRWLOCK_INIT;
static HANDLE main_wait_handle = nullptr;
static SRWLOCK deletion_lock = SRWLOCK_INIT;

// How long a console event gives the child (which normally gets the same event)
// before it is ended, and how the deletion is retried while files are still held.
static const DWORD child_grace_milliseconds = 5000;
// Between starts of a child that the system lost while setting it up.
static const DWORD child_launch_retry_milliseconds = 50;

create_process_function create_child_process = CreateProcessW;
const wchar16* child_working_folder = nullptr;
static const int deletion_retries = 20;
static const DWORD deletion_pause_milliseconds = 100;

// The code a child ended by the launcher gets: the system's own for a process
// ended by a console event (STATUS_CONTROL_C_EXIT), never 0, which would pass a
// kill on as success.
static const UINT ended_by_launcher_code = 0xC000013A;

void register_console_event_handler() {
  if (!SetConsoleCtrlHandler(console_event_handler, TRUE)) {
    exit_with_message("Error, failed to register signal handler.");
  }
}

void launch_child(const wchar16* image_path) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // A program's first window opens as the user asked of the executable (a
  // shortcut set to start minimised); a second copy of the launcher shows no
  // window, so it is given no such request.
  if (launcher_entry == entry_kind_program) {
    STARTUPINFOW own = {};
    own.cb = sizeof own;
    GetStartupInfoW(&own);
    if (own.dwFlags & STARTF_USESHOWWINDOW) {
      startup.dwFlags |= STARTF_USESHOWWINDOW;
      startup.wShowWindow = own.wShowWindow;
    }
  }
  PROCESS_INFORMATION process = {};
  TRACE("child", "starting %ls with command line %ls", image_path, child_command_line);
  AcquireSRWLockExclusive(&launch_lock);
  if (launching_refused) {
    // A console event is ending this process and deleting the folder; its handler
    // returns to the system's, which ends the process.
    ReleaseSRWLockExclusive(&launch_lock);
    Sleep(INFINITE);
  }
  // The application name is the exact file to start, so nothing is searched for;
  // no environment block, so the child inherits the variables set for it; no
  // creation flag but the priority class, so it shares the parent's console.
  // The working folder is given rather than entered: the parent must not hold
  // the folder it is to delete.
  bool started = false;
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < child_launch_tries && !started; attempt++) {
    if (attempt > 0) {
      TRACE("child", "the system lost the new process (error %lu), starting it again", error);
      Sleep(child_launch_retry_milliseconds);
    }
    started = create_child_process(image_path, child_command_line, nullptr, nullptr, TRUE,
                                   NORMAL_PRIORITY_CLASS, nullptr, child_working_folder, &startup,
                                   &process) != 0;
    if (!started) {
      error = GetLastError();
      if (error != ERROR_INTERNAL_ERROR) {
        break;
      }
    }
  }
  if (!started) {
    // Nothing was started that a console event would have to wait for.
    ReleaseSRWLockExclusive(&launch_lock);
    // A program lies in the application's folder; the second copy of the
    // launcher does not, so its start says nothing of the folder.
    if (launcher_entry == entry_kind_program) {
      exit_when_code_blocked(error);
    }
    exit_with_os_error("Error, couldn't launch child", error);
  }
  child_launched = true;
  ReleaseSRWLockExclusive(&launch_lock);
  TRACE("child", "started, process id %lu", process.dwProcessId);
  CloseHandle(process.hThread);
  HANDLE own = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(), &own, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    main_wait_handle = own;
    InterlockedExchangePointer(const_cast<PVOID*>(&child_process_handle), process.hProcess);
  } else {
    // Without a second handle the main thread keeps the only one for itself; a
    // console event then cannot wait for the child, but still deletes.
    main_wait_handle = process.hProcess;
  }
}

HANDLE duplicate_child_handle() {
  HANDLE copy = nullptr;
  if (main_wait_handle == nullptr ||
      !DuplicateHandle(GetCurrentProcess(), main_wait_handle, GetCurrentProcess(), &copy,
                       SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
    return nullptr;
  }
  return copy;
}

unsigned long wait_for_child() {
  unsigned long exit_code = 0;
  if (main_wait_handle != nullptr) {
    WaitForSingleObject(main_wait_handle, INFINITE);
    DWORD code = 0;
    exit_code = GetExitCodeProcess(main_wait_handle, &code) ? code : 1;
    CloseHandle(main_wait_handle);
    main_wait_handle = nullptr;
    TRACE("child", "ended with exit code %lu (0x%lx)", exit_code, exit_code);
  }
  HANDLE shared = InterlockedExchangePointer(const_cast<PVOID*>(&child_process_handle), nullptr);
  if (shared != nullptr) {
    CloseHandle(shared);
  }
  return exit_code;
}

// One pass of the link-safe removal (see unpack/remove_tree.h); whatever it
// could not remove is looked at again by the retries. True when the folder is gone.
static bool delete_target_directory_once() {
  tree_removal removal;
  remove_tree(target_directory, 0, &removal);
  TRACE("cleanup", "removed %lu files, %lu folders, %lu links of %ls: %s (error %lu, %lu kept)",
        removal.files, removal.folders, removal.links, target_directory,
        removal.gone ? "gone" : "not all gone", removal.first_error, removal.kept);
  return removal.gone;
}

void cleanup_target_directory() {
  HANDLE child = InterlockedExchangePointer(const_cast<PVOID*>(&child_process_handle), nullptr);
  if (child != nullptr) {
    if (WaitForSingleObject(child, child_grace_milliseconds) != WAIT_OBJECT_0) {
      TRACE("cleanup", "the child still runs after %lu ms: ended", child_grace_milliseconds);
      TerminateProcess(child, ended_by_launcher_code);
    }
    CloseHandle(child);
  }
  if (!unpack_started) {
    return;
  }
  AcquireSRWLockExclusive(&deletion_lock);
  bool gone = delete_target_directory_once();
  // Files may still be held for a moment (a virus scanner, a child's child just
  // ending); a directory that survives every attempt stays.
  for (int attempt = 0; attempt < deletion_retries; attempt++) {
    DWORD attributes = GetFileAttributesW(target_directory);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      break;
    }
    Sleep(deletion_pause_milliseconds);
    gone = delete_target_directory_once();
  }
  // The lock goes after the folder; a folder that stays keeps its lock file,
  // released, so that a later run's sweep can finish the job.
  if (target_directory_lock != nullptr) {
    release_run_lock(target_directory_lock, gone);
    target_directory_lock = nullptr;
  }
  ReleaseSRWLockExclusive(&deletion_lock);
}

// No child is started after this (one already started is not affected); true
// when one had been started.
static bool refuse_launching() {
  AcquireSRWLockExclusive(&launch_lock);
  launching_refused = true;
  bool launched = child_launched;
  ReleaseSRWLockExclusive(&launch_lock);
  return launched;
}

void end_run_for_session_end() {
  // Before a child runs, the folder may still be written: the writers stop
  // first, so that it is removed whole (nothing is asked when none write).
  if (!refuse_launching()) {
    unpack_stop_and_settle();
  }
  cleanup_target_directory();
}

BOOL WINAPI console_event_handler(DWORD event_kind) {
  TRACE("console", "event %lu (0 Ctrl+C, 1 Ctrl+Break, 2 close, 5 logoff, 6 shutdown)", event_kind);
  switch (event_kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
      // The console delivers the same event to the child, which shares the
      // console: an application that handles it (a shell cancelling a statement)
      // goes on, one that does not ends, and either way the parent passes its
      // code on and cleans up as after any run. Before there is a child, the
      // event stops the launcher and removes what it unpacked.
      if (refuse_launching()) {
        return TRUE;
      }
      unpack_stop_and_settle();
      cleanup_target_directory();
      break;
    }
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      end_run_for_session_end();
      break;
    default:
      break;
  }
  // Not handled: the system's default handler then ends the process.
  return FALSE;
}

static BOOL WINAPI pass_through_event_handler(DWORD event_kind) {
  return event_kind == CTRL_C_EVENT || event_kind == CTRL_BREAK_EVENT;
}

void register_pass_through_console_handler() {
  SetConsoleCtrlHandler(pass_through_event_handler, TRUE);
}
