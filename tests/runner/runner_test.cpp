// runner.exe: argument parsing and result lines in-process, then the real
// program started the way a script starts it, around echo_env.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "runner_cli.h"
#include "test_files.h"

using namespace kaprix_runner;
using namespace kaprix_test;

namespace {

// Builds argv the way a program receives it, with a dummy program name first, because
// parse_runner_arguments reads from argv[1]; the pointers borrow from ARGS, which outlives the
// call.
bool parse(const std::vector<std::wstring>& args, RunnerArguments* a, std::string* error) {
  std::vector<const wchar_t*> argv = {L"runner"};
  for (const std::wstring& s : args) argv.push_back(s.c_str());
  return parse_runner_arguments(static_cast<int>(argv.size()), argv.data(), a, error);
}

// Both programs are looked for beside the test binary, in module_directory().
std::wstring runner_exe() {
  return module_directory() + L"\\runner.exe";
}
std::wstring echo_env() {
  return module_directory() + L"\\echo_env.exe";
}

// runner.exe with RUNNER_ARGS (already a command line tail).
RunResult run_runner(const std::wstring& runner_args) {
  // runner.exe is both the application and the first word of its own command line, so RUNNER_ARGS
  // reaches it from argv[1] on; the 60-second limit stops a hung child from hanging the test.
  RunOptions o;
  o.application = runner_exe();
  o.command_line = quote_argument(runner_exe()) + L" " + runner_args;
  o.timeout_ms = 60000;
  RunResult r;
  // EXPECT rather than ASSERT because the helper returns a value; a failed launch is reported and
  // the result is still returned.
  EXPECT_TRUE(run_process(o, &r)) << r.error;
  return r;
}

// Last line of TEXT without its line feed.
std::string last_line(const std::string& text) {
  std::string t = text;
  // One trailing line feed goes first, so "a\nb\n" gives "b" rather than an empty last line.
  if (!t.empty() && t.back() == '\n') t.pop_back();
  size_t at = t.rfind('\n');
  // With no line feed left, the whole text is the last line.
  return at == std::string::npos ? t : t.substr(at + 1);
}

}  // namespace

TEST(RunnerArguments, AllOptions) {
  RunnerArguments a;
  std::string error;
  // Every option at once. "B=x=y" must survive whole, with a value that itself holds '='. "--"
  // ends the options, and the two words after it are the EXE and the exact command line.
  ASSERT_TRUE(parse({L"--env-clear",
                     L"--env",
                     L"A=1",
                     L"--env",
                     L"B=x=y",
                     L"--unset",
                     L"C",
                     L"--cwd",
                     L"D:\\w",
                     L"--stdin",
                     L"in",
                     L"--stdout",
                     L"out",
                     L"--stderr",
                     L"err",
                     L"--timeout",
                     L"1500",
                     L"--new-process-group",
                     L"--leave-descendants",
                     L"--json",
                     L"--",
                     L"prog.exe",
                     L"prog --x"},
                    &a, &error))
      << error;
  EXPECT_TRUE(a.env_clear);
  EXPECT_EQ(a.env_set, (std::vector<std::wstring>{L"A=1", L"B=x=y"}));
  EXPECT_EQ(a.env_unset, (std::vector<std::wstring>{L"C"}));
  EXPECT_EQ(a.cwd, L"D:\\w");
  EXPECT_EQ(a.stdin_file, L"in");
  EXPECT_EQ(a.stdout_file, L"out");
  EXPECT_EQ(a.stderr_file, L"err");
  EXPECT_TRUE(a.has_timeout);
  EXPECT_EQ(a.timeout_ms, 1500u);
  EXPECT_TRUE(a.new_process_group);
  EXPECT_TRUE(a.leave_descendants);
  EXPECT_TRUE(a.json);
  EXPECT_EQ(a.exe, L"prog.exe");
  EXPECT_TRUE(a.has_command_line);
  EXPECT_EQ(a.command_line, L"prog --x");

  // Parsing again into the same a, the test relies on the parser starting from fresh values, so
  // has_command_line must be false again.
  ASSERT_TRUE(parse({L"--", L"p.exe"}, &a, &error)) << error;
  EXPECT_FALSE(a.has_command_line);
  kaprix_test::RunOptions o;
  ASSERT_TRUE(make_run_options(a, &o, &error));
  // With no command line the EXE alone is used, and "p.exe", holding no space, comes back
  // unquoted.
  EXPECT_EQ(o.command_line, L"p.exe");
  // With no environment option, use_environment stays off.
  EXPECT_FALSE(o.use_environment);

  // An empty third word is still a command line, unlike a missing one, and is kept as given rather
  // than replaced by the EXE.
  ASSERT_TRUE(parse({L"--", L"C:\\a b\\p.exe", L""}, &a, &error)) << error;
  ASSERT_TRUE(make_run_options(a, &o, &error));
  EXPECT_EQ(o.command_line, L"") << "an empty command line is passed as given";
}

TEST(RunnerArguments, UsageErrors) {
  struct Case {
    std::vector<std::wstring> args;
    const char* reason;
  };
  // Each case pairs its arguments with a fragment of the expected message, so a failure shows
  // which check fired, not only that parsing failed; a negative number, 4294967295 and an empty
  // text are all refused as timeouts.
  const Case cases[] = {
      {{}, "missing -- EXE"},
      {{L"--"}, "missing -- EXE"},
      {{L"p.exe"}, "unknown option"},
      {{L"--bogus", L"--", L"p.exe"}, "unknown option"},
      {{L"--env"}, "needs a value"},
      {{L"--env", L"NOEQUALS", L"--", L"p.exe"}, "NAME=VALUE"},
      {{L"--unset", L"A=B", L"--", L"p.exe"}, "NAME"},
      {{L"--timeout", L"-5", L"--", L"p.exe"}, "milliseconds"},
      {{L"--timeout", L"4294967295", L"--", L"p.exe"}, "milliseconds"},
      {{L"--timeout", L"", L"--", L"p.exe"}, "milliseconds"},
      {{L"--", L"p.exe", L"line", L"extra"}, "one argument"},
      {{L"--", L""}, "EXE is empty"},
      {{L"--no-std-handles", L"--stdout", L"f", L"--", L"p.exe"}, "--no-std-handles"},
      {{L"--no-std-handles", L"--new-console", L"--", L"p.exe"}, "--no-std-handles"},
  };
  // A fresh RunnerArguments for each case keeps one case's values out of the next.
  for (const Case& c : cases) {
    RunnerArguments a;
    std::string error;
    EXPECT_FALSE(parse(c.args, &a, &error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << "error was: " << error;
  }
}

TEST(RunnerArguments, EnvironmentEdits) {
  // Sets a variable in this process's environment so that --unset, given in lower case, has
  // something to remove; this checks that names match without regard to case.
  SetEnvironmentVariableW(L"KAPRIX_RUNNER_T1", L"one");
  RunnerArguments a;
  std::string error;
  ASSERT_TRUE(
      parse({L"--unset", L"kaprix_runner_t1", L"--env", L"KAPRIX_RUNNER_T2=two", L"--", L"p.exe"},
            &a, &error));
  kaprix_test::RunOptions o;
  ASSERT_TRUE(make_run_options(a, &o, &error)) << error;
  EXPECT_TRUE(o.use_environment);
  EnvString v;
  EXPECT_FALSE(env_get(o.environment, L"KAPRIX_RUNNER_T1", &v));
  ASSERT_TRUE(env_get(o.environment, L"KAPRIX_RUNNER_T2", &v));
  EXPECT_EQ(v, L"two");
  // Without --env-clear the edits apply to a copy of this process's environment, so PATH is still
  // there.
  EXPECT_TRUE(env_get(o.environment, L"PATH", &v)) << "the rest is inherited";

  ASSERT_TRUE(parse({L"--env-clear", L"--env", L"ONLY=1", L"--", L"p.exe"}, &a, &error));
  ASSERT_TRUE(make_run_options(a, &o, &error));
  // --env-clear leaves exactly what --env adds.
  EXPECT_EQ(o.environment, (EnvList{L"ONLY=1"}));

  // make_run_options reads the stdin file, so a missing one fails there and not in parsing.
  ASSERT_TRUE(parse({L"--stdin", L"Z:\\no\\such\\input", L"--", L"p.exe"}, &a, &error));
  EXPECT_FALSE(make_run_options(a, &o, &error));
  EXPECT_NE(error.find("input"), std::string::npos) << error;
  // Passing NULL removes the variable again, so later tests see the environment as it was.
  SetEnvironmentVariableW(L"KAPRIX_RUNNER_T1", NULL);
}

TEST(RunnerResult, LineAndJson) {
  RunResult r;
  // 0xC0000135 is above 2^31, and its decimal form 3221225781 checks that the code is printed
  // unsigned.
  r.exit_code = 0xC0000135u;
  r.timed_out = true;
  // 1.23456 rounds to three places, giving 1.235.
  r.seconds = 1.23456;
  // A figure beyond 32 bits checks that peak_ws is printed in full.
  r.peak_working_set = 123456789012ull;
  r.peak_pagefile = 42;
  r.process_id = 77;
  EXPECT_EQ(format_result_line(r),
            "exit_code=0xC0000135 (3221225781) timed_out=1 seconds=1.235 peak_ws=123456789012 "
            "peak_pagefile=42");
  EXPECT_EQ(format_result_json(r),
            "{\"exit_code\":3221225781,\"exit_code_hex\":\"0xC0000135\",\"timed_out\":true,"
            "\"seconds\":1.235,"
            "\"peak_ws\":123456789012,\"peak_pagefile\":42,\"pid\":77}");
  // A default RunResult still prints the hex code padded to eight digits and seconds with three
  // places.
  r = RunResult();
  EXPECT_EQ(format_result_line(r),
            "exit_code=0x00000000 (0) timed_out=0 seconds=0.000 peak_ws=0 peak_pagefile=0");
}

TEST(RunnerProgram, ReportsFullExitCodesAndForwardsOutput) {
  struct Case {
    const wchar_t* arg;
    const char* prefix;
  };
  // Codes past the low 8 bits, up to the whole 32-bit range, must come back exactly.
  const Case cases[] = {
      {L"0", "exit_code=0x00000000 (0) timed_out=0 "},
      {L"3", "exit_code=0x00000003 (3) timed_out=0 "},
      {L"0xFFFFFFFF", "exit_code=0xFFFFFFFF (4294967295) timed_out=0 "},
      {L"0xC0000135", "exit_code=0xC0000135 (3221225781) timed_out=0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    // The second word is echo_env's whole command line, passed as one quoted argument, so its own
    // words begin with "x".
    RunResult r = run_runner(L"-- " + quote_argument(echo_env()) +
                             L" \"x --out=hello --err=oops --exit=" + c.arg + L"\"");
    // The runner's own code is 0, because the program ran.
    EXPECT_EQ(r.exit_code, 0u) << "runner succeeds whatever the program's code";
    // The child's stdout passes through the runner's stdout first; the runner's result line
    // follows on a line of its own.
    EXPECT_EQ(r.out.substr(0, 6), "hello\n")
        << "forwarded output, then a line feed of the runner's";
    // Only a prefix is compared, because the seconds and peak figures vary from run to run.
    EXPECT_EQ(last_line(r.out).substr(0, strlen(c.prefix)), c.prefix) << r.out;
    EXPECT_NE(last_line(r.out).find(" peak_pagefile="), std::string::npos);
    EXPECT_EQ(r.err, "oops");
  }
}

TEST(RunnerProgram, FilesEnvironmentTimeoutAndJson) {
  std::wstring dir = make_temp_dir(L"kaprix_runner");
  ASSERT_FALSE(dir.empty());
  std::string error;
  // The 8 input bytes hold a zero byte and CR LF, to check that the stdin file reaches the child
  // byte for byte.
  ASSERT_TRUE(write_file(dir + L"\\in.bin", std::string("in\0put\r\n", 8), &error));
  // With --env-clear the child has no PATH, which its output reports. Output and error go to
  // files, so the runner's stdout carries only the JSON line.
  RunResult r =
      run_runner(L"--env-clear --env KAPRIX_R=1 --stdin " + quote_argument(dir + L"\\in.bin") +
                 L" --stdout " + quote_argument(dir + L"\\out.bin") + L" --stderr " +
                 quote_argument(dir + L"\\err.bin") + L" --json -- " + quote_argument(echo_env()) +
                 L" \"x --stdin-copy --env=KAPRIX_R --env=PATH --err=E --exit=9\"");
  EXPECT_EQ(r.exit_code, 0u);
  // The first 32 characters show the exit code 9 in decimal, before the hex form.
  EXPECT_EQ(r.out.substr(0, 32), "{\"exit_code\":9,\"exit_code_hex\":\"") << r.out;
  std::string out, err;
  ASSERT_TRUE(read_file(dir + L"\\out.bin", &out, &error)) << error;
  ASSERT_TRUE(read_file(dir + L"\\err.bin", &err, &error)) << error;
  // The copied input comes first, then echo_env's lines; the length 32 is given because the text
  // holds a zero byte.
  EXPECT_EQ(out, std::string("in\0put\r\nKAPRIX_R=[1]\nPATH unset\n", 32));
  EXPECT_EQ(err, "E");

  // The 300 ms limit cuts a 30-second sleep short; the runner still exits 0 and reports
  // timed_out=1.
  RunResult t =
      run_runner(L"--timeout 300 -- " + quote_argument(echo_env()) + L" \"x --sleep=30000\"");
  EXPECT_EQ(t.exit_code, 0u);
  EXPECT_NE(t.out.find("timed_out=1"), std::string::npos) << t.out;
  EXPECT_TRUE(remove_tree(dir));
}

TEST(RunnerProgram, FailuresHaveTheirOwnExitCodes) {
  // A usage error gives 2, with the message and the usage text on stderr and nothing on stdout.
  RunResult usage = run_runner(L"--bogus -- x.exe");
  EXPECT_EQ(usage.exit_code, 2u);
  EXPECT_NE(usage.err.find("unknown option"), std::string::npos) << usage.err;
  EXPECT_NE(usage.err.find("usage:"), std::string::npos);
  EXPECT_EQ(usage.out, "");

  // A program that cannot be started gives 1, with its path and the system error number in
  // brackets; 2 is the system's file-not-found code.
  RunResult missing = run_runner(L"-- " + quote_argument(module_directory() + L"\\no_such.exe"));
  EXPECT_EQ(missing.exit_code, 1u);
  EXPECT_NE(missing.err.find("no_such.exe"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("[Error 2]"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");
}
