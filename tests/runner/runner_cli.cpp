// Argument parsing, result formatting and the main flow of runner.exe.
#include "runner_cli.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "test_files.h"

namespace kaprix_runner {

// Printed after the parse error as a %s argument, so its percent signs are shown as written and
// only describe the fields of the result line.
const char* const runner_usage =
    "usage: runner [--env-clear] [--env NAME=VALUE]... [--unset NAME]... [--cwd DIR]\n"
    "              [--stdin FILE] [--stdout FILE] [--stderr FILE] [--timeout MS]\n"
    "              [--no-std-handles] [--new-process-group] [--new-console]\n"
    "              [--leave-descendants] [--json]\n"
    "              -- EXE [COMMAND LINE TEXT]\n"
    "Starts EXE with COMMAND LINE TEXT as its exact command line (default: the\n"
    "quoted EXE), forwards its output unless redirected to files, then prints\n"
    "exit_code=0x%08X (%lu) timed_out=0|1 seconds=%.3f peak_ws=N peak_pagefile=N\n"
    "Exit code: 0 when EXE ran, 1 when it could not be run, 2 for a usage error.\n";

namespace {

// Converts to UTF-8 in two passes: the first call only measures, the second fills a string of that
// size. Empty input or a failed conversion gives an empty string. Used only for text in error
// messages.
std::string narrow(const std::wstring& s) {
  int n =
      WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), NULL, 0, NULL, NULL);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n, NULL, NULL);
  return out;
}

// Accepts decimal digits only: no sign, no spaces, no hex, and an empty string fails. Checking the
// limit after each digit keeps v small enough that v * 10 + 9 cannot overflow 64 bits. "007" gives
// 7, "4294967294" is accepted and "4294967295" is rejected.
bool parse_ms(const wchar_t* s, unsigned long* value) {
  if (*s == 0) return false;
  unsigned long long v = 0;
  for (const wchar_t* p = s; *p; ++p) {
    if (*p < L'0' || *p > L'9') return false;
    v = v * 10 + static_cast<unsigned>(*p - L'0');
    // INFINITE (0xFFFFFFFF) is not a timeout.
    if (v >= 0xFFFFFFFFull) return false;
  }
  *value = static_cast<unsigned long>(v);
  return true;
}

// Writes in chunks of at most 64 KiB. A missing standard handle, a failed write or a write of zero
// bytes ends the call silently, so output can be cut short but the loop never spins.
void write_handle(DWORD which, const std::string& bytes) {
  HANDLE h = GetStdHandle(which);
  if (h == NULL || h == INVALID_HANDLE_VALUE) return;
  size_t at = 0;
  while (at < bytes.size()) {
    DWORD chunk = bytes.size() - at > 65536 ? 65536 : static_cast<DWORD>(bytes.size() - at);
    DWORD put = 0;
    if (!WriteFile(h, bytes.data() + at, chunk, &put, NULL) || put == 0) return;
    at += put;
  }
}

}  // namespace

// Resets *a first, so every field not named keeps its default. Options are read up to "--". The
// argument after "--" is EXE, and at most one more argument is taken as the whole command line
// text. For example, runner --timeout 500 -- app.exe "app.exe x" sets timeout_ms = 500 and the
// command line "app.exe x".
bool parse_runner_arguments(int argc, const wchar_t* const* argv, RunnerArguments* a,
                            std::string* error) {
  *a = RunnerArguments();
  int i = 1;
  // Options that take a value; the value is the next argument.
  struct ValueOption {
    const wchar_t* name;
    std::wstring* target;
  };
  const ValueOption value_options[] = {
      {L"--cwd", &a->cwd},
      {L"--stdin", &a->stdin_file},
      {L"--stdout", &a->stdout_file},
      {L"--stderr", &a->stderr_file},
  };
  for (; i < argc; ++i) {
    std::wstring opt = argv[i];
    if (opt == L"--") {
      ++i;
      break;
    }
    // Checking for a missing value before the branches means no argv[++i] below can read past
    // argc.
    bool wants_value = opt == L"--env" || opt == L"--unset" || opt == L"--timeout";
    for (const ValueOption& v : value_options) wants_value = wants_value || opt == v.name;
    if (wants_value && i + 1 >= argc) {
      *error = "option " + narrow(opt) + " needs a value";
      return false;
    }
    if (opt == L"--env-clear") {
      a->env_clear = true;
    } else if (opt == L"--env") {
      std::wstring entry = argv[++i];
      if (kaprix_test::env_entry_name(entry).empty()) {
        *error = "--env wants NAME=VALUE, got '" + narrow(entry) + "'";
        return false;
      }
      a->env_set.push_back(entry);
    } else if (opt == L"--unset") {
      std::wstring name = argv[++i];
      // An '=' is allowed only as the first character of the name.
      if (name.empty() || name.find(L'=', 1) != std::wstring::npos) {
        *error = "--unset wants a NAME, got '" + narrow(name) + "'";
        return false;
      }
      a->env_unset.push_back(name);
    } else if (opt == L"--timeout") {
      if (!parse_ms(argv[++i], &a->timeout_ms)) {
        *error = "--timeout wants milliseconds (0 .. 4294967294), got '" + narrow(argv[i]) + "'";
        return false;
      }
      a->has_timeout = true;
    } else if (opt == L"--no-std-handles") {
      a->no_std_handles = true;
    } else if (opt == L"--new-process-group") {
      a->new_process_group = true;
    } else if (opt == L"--new-console") {
      a->new_console = true;
    } else if (opt == L"--leave-descendants") {
      a->leave_descendants = true;
    } else if (opt == L"--json") {
      a->json = true;
    } else {
      // Value options set their target directly, so a repeated --cwd or --stdout keeps the last
      // value.
      bool matched = false;
      for (const ValueOption& v : value_options) {
        if (opt == v.name) {
          *v.target = argv[++i];
          matched = true;
        }
      }
      if (!matched) {
        *error = "unknown option '" + narrow(opt) + "'";
        return false;
      }
    }
  }
  // Reached both when no "--" was given and when "--" was the last argument.
  if (i >= argc) {
    *error = "missing -- EXE";
    return false;
  }
  if (argv[i - 1] != std::wstring(L"--")) {
    *error = "missing -- before EXE";
    return false;
  }
  a->exe = argv[i++];
  if (a->exe.empty()) {
    *error = "EXE is empty";
    return false;
  }
  if (i < argc) {
    a->has_command_line = true;
    a->command_line = argv[i++];
  }
  // A command line split over several arguments is rejected rather than joined, because the text
  // must reach the child exactly as given.
  if (i < argc) {
    *error =
        "the command line text must be one argument (quote it); extra '" + narrow(argv[i]) + "'";
    return false;
  }
  // These combinations conflict: the child has no standard handles to redirect or give a new
  // console.
  if (a->no_std_handles &&
      (!a->stdin_file.empty() || !a->stdout_file.empty() || !a->stderr_file.empty())) {
    *error = "--no-std-handles cannot be combined with --stdin, --stdout or --stderr";
    return false;
  }
  if (a->no_std_handles && a->new_console) {
    *error = "--no-std-handles cannot be combined with --new-console";
    return false;
  }
  return true;
}

// Builds a custom environment only if an environment option was given; otherwise use_environment
// stays false. Without --env-clear it starts from the current environment. Removals are applied
// before settings, so --unset A --env A=1 leaves A=1. Each value is the text after the name and
// its '='.
bool make_run_options(const RunnerArguments& a, kaprix_test::RunOptions* o, std::string* error) {
  *o = kaprix_test::RunOptions();
  o->application = a.exe;
  o->command_line = a.has_command_line ? a.command_line : kaprix_test::quote_argument(a.exe);
  if (a.env_clear || !a.env_set.empty() || !a.env_unset.empty()) {
    o->use_environment = true;
    if (!a.env_clear) o->environment = kaprix_test::current_environment();
    for (const std::wstring& name : a.env_unset) kaprix_test::env_unset(&o->environment, name);
    for (const std::wstring& entry : a.env_set) {
      std::wstring name = kaprix_test::env_entry_name(entry);
      kaprix_test::env_set(&o->environment, name, entry.substr(name.size() + 1));
    }
  }
  o->current_directory = a.cwd;
  // The stdin file is read whole into memory before the start. If it cannot be read, runner_main
  // returns 2.
  if (!a.stdin_file.empty()) {
    std::string why;
    if (!kaprix_test::read_file(a.stdin_file, &o->stdin_data, &why)) {
      *error = "cannot read --stdin file: " + why;
      return false;
    }
    o->stdin_mode = kaprix_test::stdin_bytes;
  }
  // Without --timeout, timeout_ms keeps the RunOptions default.
  if (a.has_timeout) o->timeout_ms = a.timeout_ms;
  o->no_std_handles = a.no_std_handles;
  o->new_process_group = a.new_process_group;
  o->new_console = a.new_console;
  o->leave_descendants = a.leave_descendants;
  return true;
}

// Prints the exit code twice, as eight hex digits and in decimal: 259 gives "exit_code=0x00000103
// (259)".
std::string format_result_line(const kaprix_test::RunResult& r) {
  char line[256];
  snprintf(line, sizeof line,
           "exit_code=0x%08lX (%lu) timed_out=%d seconds=%.3f peak_ws=%llu peak_pagefile=%llu",
           static_cast<unsigned long>(r.exit_code), static_cast<unsigned long>(r.exit_code),
           r.timed_out ? 1 : 0, r.seconds, r.peak_working_set, r.peak_pagefile);
  return line;
}

// Every field is a number or a fixed word, so no escaping is needed. The pid appears only in this
// form.
std::string format_result_json(const kaprix_test::RunResult& r) {
  char line[320];
  snprintf(line, sizeof line,
           "{\"exit_code\":%lu,\"exit_code_hex\":\"0x%08lX\",\"timed_out\":%s,\"seconds\":%.3f,"
           "\"peak_ws\":%llu,\"peak_pagefile\":%llu,\"pid\":%lu}",
           static_cast<unsigned long>(r.exit_code), static_cast<unsigned long>(r.exit_code),
           r.timed_out ? "true" : "false", r.seconds, r.peak_working_set, r.peak_pagefile,
           static_cast<unsigned long>(r.process_id));
  return line;
}

// Returns 2 when the arguments are rejected or the --stdin file cannot be read. It returns 1 when
// EXE could not be started, when run_process reported failure, or when an output file could not be
// written. Otherwise it returns 0.
int runner_main(int argc, const wchar_t* const* argv) {
  RunnerArguments args;
  std::string error;
  if (!parse_runner_arguments(argc, argv, &args, &error)) {
    fprintf(stderr, "runner: %s\n%s", error.c_str(), runner_usage);
    return 2;
  }
  kaprix_test::RunOptions options;
  if (!make_run_options(args, &options, &error)) {
    fprintf(stderr, "runner: %s\n", error.c_str());
    return 2;
  }
  kaprix_test::RunResult result;
  bool ran = kaprix_test::run_process(options, &result);
  // A process that started but whose run failed later still has its output forwarded and its
  // result line printed, with status 1.
  if (!result.started) {
    fprintf(stderr, "runner: %s: %s\n", narrow(args.exe).c_str(), result.error.c_str());
    return 1;
  }
  // Output files are written even if something went wrong afterwards, so
  // that nothing the program wrote is lost.
  int status = ran ? 0 : 1;
  // With --no-std-handles there is no captured output to forward; parsing already rules out output
  // files.
  if (!args.no_std_handles) {
    if (!args.stdout_file.empty()) {
      if (!kaprix_test::write_file(args.stdout_file, result.out, &error)) {
        fprintf(stderr, "runner: cannot write --stdout file: %s\n", error.c_str());
        status = 1;
      }
    } else {
      write_handle(STD_OUTPUT_HANDLE, result.out);
    }
    if (!args.stderr_file.empty()) {
      if (!kaprix_test::write_file(args.stderr_file, result.err, &error)) {
        fprintf(stderr, "runner: cannot write --stderr file: %s\n", error.c_str());
        status = 1;
      }
    } else {
      write_handle(STD_ERROR_HANDLE, result.err);
    }
  }
  // Printed even when the run succeeded, so any detail run_process recorded is not lost.
  if (!result.error.empty()) fprintf(stderr, "runner: note: %s\n", result.error.c_str());
  // The result line always starts a line of its own, even after forwarded
  // output that did not end with a line feed.
  std::string text;
  // Needed only when output was forwarded to the console; with --stdout the result line is the
  // first thing written to standard output.
  if (args.stdout_file.empty() && !result.out.empty() && result.out.back() != '\n') text = "\n";
  text += args.json ? format_result_json(result) : format_result_line(result);
  text += "\n";
  // Flushes any text the C runtime holds for stdout so it appears before the result line, which
  // WriteFile sends directly.
  fflush(stdout);
  write_handle(STD_OUTPUT_HANDLE, text);
  return status;
}

}  // namespace kaprix_runner
