// Command-line front end of runner.exe: a script or benchmark names a
// program, an exact command line and environment, and gets back one line with
// the full 32-bit exit code, the time and the peak memory, which a shell
// under Wine could not see (it gets only the low 8 bits of the code).
#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace kaprix_runner {

struct RunnerArguments {
  bool env_clear = false;
  std::vector<std::wstring> env_set;    // NAME=VALUE, in the order given
  std::vector<std::wstring> env_unset;  // NAME
  std::wstring cwd;
  std::wstring stdin_file;
  std::wstring stdout_file;
  std::wstring stderr_file;
  bool has_timeout = false;
  unsigned long timeout_ms = 0;
  bool no_std_handles = false;
  bool new_process_group = false;
  bool new_console = false;
  bool leave_descendants = false;
  bool json = false;
  std::wstring exe;
  bool has_command_line = false;
  std::wstring command_line;  // exact; without it the quoted EXE alone
};

// Parses argv[1..argc-1]. False with *error for a usage error.
bool parse_runner_arguments(int argc, const wchar_t* const* argv, RunnerArguments* args,
                            std::string* error);

// Turns parsed arguments into run options (reading the input file).
bool make_run_options(const RunnerArguments& args, kaprix_test::RunOptions* options,
                      std::string* error);

// "exit_code=0x%08X (%lu) timed_out=0|1 seconds=%.3f peak_ws=%llu peak_pagefile=%llu"
std::string format_result_line(const kaprix_test::RunResult& result);

// One JSON object on one line with the same figures.
std::string format_result_json(const kaprix_test::RunResult& result);

// Whole program: 0 when the program ran (whatever its exit code), 1 when it
// could not be started or its exit code not read, 2 for a usage error.
int runner_main(int argc, const wchar_t* const* argv);

extern const char* const runner_usage;

}  // namespace kaprix_runner
