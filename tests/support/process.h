// Starting a program exactly as a test wants it started (command line,
// environment, current directory, standard handles, process group) and
// collecting everything it leaves behind: both output streams as bytes, the
// full 32-bit exit code, the time it took and its peak memory. Exit codes
// are read with GetExitCodeProcess on the Windows side because Wine hands
// Linux only the low 8 bits.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "env_block.h"

namespace kaprix_test {

enum StdinMode {
  stdin_nul,    // the NUL device: reads end at once
  stdin_bytes,  // RunOptions::stdin_data through a pipe, then end of file
};

struct RunOptions {
  // Passed as lpApplicationName, so the system starts exactly this file and
  // searches for nothing; empty lets the system take it from the command line.
  std::wstring application;
  // Passed to CreateProcessW unchanged: the child's GetCommandLineW.
  std::wstring command_line;
  // False: the child inherits this process's environment. True: it gets
  // exactly `environment` (see environment_with_changes for edits).
  bool use_environment = false;
  EnvList environment;
  // Empty: the child starts in this process's current directory.
  std::wstring current_directory;
  StdinMode stdin_mode = stdin_nul;
  std::string stdin_data;
  // INFINITE or milliseconds after which the process (and whatever it
  // started) is terminated and the result says timed_out.
  DWORD timeout_ms = INFINITE;
  // Start as from the desktop: no standard handles at all, no console,
  // nothing inherited. Output is then not captured.
  bool no_std_handles = false;
  // CREATE_NEW_PROCESS_GROUP: the child leads its own group, so console
  // events can be aimed at it (GenerateConsoleCtrlEvent with its id).
  bool new_process_group = false;
  // No job around the process: whatever it starts is not ended with the run
  // (an application that outlives its launcher, on purpose). Meant with
  // no_std_handles: a descendant holding the output pipes would keep the run
  // waiting until the timeout.
  bool leave_descendants = false;
  // CREATE_NEW_CONSOLE: a console of its own. Output still goes to the
  // pipes, since the handles given in the start-up record take precedence.
  bool new_console = false;
  // Exit code given to TerminateProcess / TerminateJobObject on timeout.
  DWORD timeout_exit_code = 0xDEADDEAD;
  // Called once the process exists but before its first instruction runs
  // (it is created suspended), with its id: a test can prepare what only
  // that id can name, such as files a program derives from its own id.
  void (*before_resume)(DWORD process_id, void* context) = nullptr;
  void* before_resume_context = nullptr;
};

struct RunResult {
  bool started = false;   // CreateProcessW succeeded
  DWORD start_error = 0;  // GetLastError of the failed start
  std::string error;      // text for any failure of the runner itself
  DWORD process_id = 0;
  bool exit_code_known = false;
  DWORD exit_code = 0;
  bool timed_out = false;
  double seconds = 0.0;  // from just before the start to the end of the process
  std::string out;       // standard output, bytes as written
  std::string err;       // standard error, bytes as written
  // Peak working set and peak pagefile usage in bytes, sampled while the
  // process runs and once more at its end; Wine's figures are approximate.
  unsigned long long peak_working_set = 0;
  unsigned long long peak_pagefile = 0;
};

// Runs the program and waits for it (and for the end of both output
// streams). Returns true when the program was started and its exit code
// read; otherwise false with result->error saying why. A timeout still
// returns true, with timed_out set and the termination code as exit code.
bool run_process(const RunOptions& options, RunResult* result);

// Starts COUNT copies of the same program as nearly at once as threads allow
// (all released together) and waits for every one. Twenty starts at once
// sometimes make Wine refuse a process creation of the harness itself (error
// 1359); such a start is tried again, up to five times 200 ms apart. RAN[i]
// says whether copy i ran and its exit code was read.
std::vector<RunResult> run_together(const RunOptions& options, int count, std::vector<char>* ran);

// Shorthand for the common case: exact command line, inherited environment.
RunResult run_command(const std::wstring& application, const std::wstring& command_line,
                      DWORD timeout_ms = 60000);

// This process's environment as a list.
EnvList current_environment();

// The current environment with SET entries ("NAME=VALUE") set and UNSET
// names removed, for "inherit, but with these changes".
EnvList environment_with_changes(const std::vector<std::wstring>& set,
                                 const std::vector<std::wstring>& unset);

// Quotes one argument so that CommandLineToArgvW and the C runtime give it
// back unchanged (backslashes doubled only before a quote).
std::wstring quote_argument(const std::wstring& arg);

// Joins quoted arguments with blanks.
std::wstring build_command_line(const std::vector<std::wstring>& args);

// True when this process runs under Wine (ntdll exports wine_get_version).
bool running_under_wine();

// Variables the platform puts into a child's environment although the block
// given to CreateProcessW lacks them: under Wine the WINE* variables of its
// loader and SystemDrive/SystemRoot. Tests of "exactly this environment"
// leave these out of the comparison; on Windows none are added.
bool is_platform_added_variable(const std::wstring& name);

// Text of a system error code ("[Error N] text" without trailing line break).
std::string describe_error(DWORD code);

// A live process to point at: starts EXE with "--sleep-ms=N" (test programs
// built on the unit tests' main sleep that long) and returns once another
// process can read its image path, as the launcher's child reads its
// parent's. Both handles are in the result; end_sleeper ends and closes it.
PROCESS_INFORMATION start_sleeper(const std::wstring& exe, unsigned milliseconds);
void end_sleeper(PROCESS_INFORMATION& process);

// Saves a variable of this process's environment and restores it (value, or
// absence) when the test ends.
struct SavedVariable {
  std::wstring name;
  std::wstring value;
  bool present;
  explicit SavedVariable(const wchar_t* variable);
  ~SavedVariable();
};

}  // namespace kaprix_test
