// run_process against the echo_env helper: what the child receives (command
// line, environment, folder, handles) and what comes back (both streams byte
// for byte, 32-bit exit codes, timeouts, memory figures).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "process.h"
#include "test_files.h"

using namespace kaprix_test;

namespace {

// Helper programs are expected in the folder that module_directory returns, next to the test
// executable, so the tests do not depend on the current directory.
std::wstring helper(const wchar_t* name) {
  return module_directory() + L"\\" + name;
}
std::wstring echo_env() {
  return helper(L"echo_env.exe");
}

// The program is named through application, so the first word of the command line is free text
// ("x" in most tests) and comes back in the echo like the rest; the 60-second limit keeps a hung
// child from stalling the suite.
RunOptions echo(const std::wstring& command_line) {
  RunOptions o;
  o.application = echo_env();
  o.command_line = command_line;
  o.timeout_ms = 60000;
  return o;
}

// A failed start or a timeout is recorded as a non-fatal expectation and the result is still
// returned, so the caller goes on to compare output; tests that expect a failure or a timeout call
// run_process directly instead.
RunResult run(const RunOptions& o) {
  RunResult r;
  bool ok = run_process(o, &r);
  EXPECT_TRUE(ok) << r.error;
  EXPECT_FALSE(r.timed_out);
  return r;
}

// "name=[value]" lines of echo_env as UTF-8.
std::string line(const std::wstring& name, const std::wstring& value) {
  return utf8(name) + "=[" + utf8(value) + "]\n";
}

// Bytes 0 to 250 repeating: byte 251 is 0 again and byte 300 is 49. Because 251 does not divide a
// power of two, a dropped, repeated or reordered chunk of a power-of-two size changes the content.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

}  // namespace

TEST(RunProcess, CommandLineArrivesExactly) {
  // Every line ends in the option that prints it; what comes before is
  // spacing, quoting and characters that a re-quoting step would change.
  const std::wstring lines[] = {
      L"x --cmdline",
      L"   x   --cmdline",
      L"\"C:\\Program Files\\x.exe\" \"a  b\" c\\\\\"d\" e\\ --cmdline",
      L"x --cmdline \"unterminated",
      L"x \x00FC\x20AC\xD83D\xDE00 *.txt ? --cmdline",
      L"x\t\t--cmdline",
      L"x --cmdline ",
  };
  // Each line must come back byte for byte, including leading blanks, tabs, the trailing blank and
  // the unclosed quote, so command_line reaches the child untouched.
  for (const std::wstring& cl : lines) {
    SCOPED_TRACE(utf8(cl));
    RunResult r = run(echo(cl));
    EXPECT_EQ(r.out, line(L"cmdline", cl));
    EXPECT_EQ(r.err, "");
  }
}

TEST(RunProcess, LongCommandLineUpToTheSystemLimit) {
  // 32767 units with the terminating zero is the most CreateProcessW takes.
  std::wstring cl = L"x --cmdline ";
  // The prefix "x --cmdline " is 12 units, so 32754 'a' are appended to reach 32766, the limit
  // less the terminating zero.
  cl.append(32766 - cl.size(), L'a');
  RunResult r = run(echo(cl));
  std::string expected = line(L"cmdline", cl);
  // The size is compared first so that a mismatch gives a short message; EXPECT_TRUE on the
  // comparison keeps gtest from printing two strings of some 32 KB each.
  EXPECT_EQ(r.out.size(), expected.size());
  EXPECT_TRUE(r.out == expected);

  // One unit more: Windows refuses the start with a clear error; Wine
  // starts the program anyway, so there only a start or a clear error is
  // required.
  RunOptions too_long = echo(cl + L"a");
  RunResult over;
  // The checks run whenever the start was refused, and on Windows also when run_process reported a
  // start; only a start under Wine skips them.
  if (!run_process(too_long, &over) || !running_under_wine()) {
    EXPECT_FALSE(over.started);
    EXPECT_NE(over.start_error, 0u);
    EXPECT_NE(over.error.find("cannot start"), std::string::npos) << over.error;
  }
}

TEST(RunProcess, QuotedArgumentsSplitBackUnchanged) {
  const std::vector<std::wstring> args = {
      echo_env(),
      L"--args",
      L"",
      L"a b",
      L"tab\there",
      L"q\"uote",
      L"trail\\",
      L"trail space\\",
      L"\\\\server\\share\\",
      L"\\\"",
      L"two\\\\\"quotes\"",
      L"\x00E9t\x00E9",
      L"*?",
  };
  // build_command_line quotes each argument and echo_env prints argc and then every argv[i], so
  // empty arguments, trailing backslashes, backslashes before quotes and the UNC path must all
  // survive quoting and the child's splitting. args[0] is the helper's own path, which comes back
  // as argv[0].
  RunResult r = run(echo(build_command_line(args)));
  std::string expected = "argc=" + std::to_string(args.size()) + "\n";
  for (size_t i = 0; i < args.size(); ++i)
    expected += line(L"argv[" + std::to_wstring(i) + L"]", args[i]);
  EXPECT_EQ(r.out, expected);
}

TEST(RunProcess, ExactEnvironmentAndNothingElse) {
  RunOptions o = echo(L"x --env-all");
  o.use_environment = true;
  // The list is unsorted and mixes case, yet the expected output lists it sorted without regard to
  // case (Alpha, EMPTY, MIXED_Case, UNI, zeta); "v=w" shows that an '=' inside a value survives.
  o.environment = {L"zeta=last", L"Alpha=1", L"MIXED_Case=v=w", L"EMPTY=", L"UNI=\x00FC\x4E2D"};
  RunResult r = run(o);
  std::string expected = line(L"env", L"Alpha=1") + line(L"env", L"EMPTY=") +
                         line(L"env", L"MIXED_Case=v=w") + line(L"env", L"UNI=\x00FC\x4E2D") +
                         line(L"env", L"zeta=last");
  // Drop what the platform adds on its own, keep everything else in order.
  std::string seen;
  size_t at = 0;
  // The output is split into lines that keep their line break, so a kept line can be appended to
  // seen unchanged.
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string one = r.out.substr(at, end + 1 - at);
    at = end + 1;
    // This strips the 5-byte "env=[" and the 2-byte "]\n"; for example, "env=[A=1]\n" is 10 bytes
    // and gives substr(5, 3) = "A=1".
    std::wstring entry = from_utf8(one.substr(5, one.size() - 7));  // env=[...]\n
    if (!is_platform_added_variable(env_entry_name(entry))) seen += one;
  }
  EXPECT_EQ(seen, expected);
}

TEST(RunProcess, EmptyEnvironmentAndRefusedLists) {
  RunOptions o = echo(L"x --env=PATH --env=TEMP");
  o.use_environment = true;
  // use_environment with an empty list gives the child an empty environment, not ours, so even
  // PATH and TEMP are missing.
  RunResult r = run(o);
  EXPECT_EQ(r.out, "PATH unset\nTEMP unset\n");

  // A name given twice in different case and an entry without '=' must both make run_process fail
  // before anything starts.
  const EnvList bad[] = {{L"A=1", L"a=2"}, {L"novalue"}};
  for (const EnvList& env : bad) {
    RunOptions b = echo(L"x");
    b.use_environment = true;
    b.environment = env;
    RunResult failed;
    EXPECT_FALSE(run_process(b, &failed));
    EXPECT_FALSE(failed.started) << "a bad list must not start anything";
    EXPECT_FALSE(failed.error.empty());
  }
}

TEST(RunProcess, InheritedEnvironmentWithChanges) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"KAPRIX_TEST_KEEP", L"kept"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"KAPRIX_TEST_DROP", L"dropped"));
  RunOptions o = echo(
      L"x --env=KAPRIX_TEST_KEEP --env=KAPRIX_TEST_DROP --env=KAPRIX_TEST_NEW "
      L"--env=kaprix_test_keep");
  o.use_environment = true;
  // Changes match names without case: kaprix_test_keep=replaced overwrites KAPRIX_TEST_KEEP, and
  // kaprix_test_drop removes KAPRIX_TEST_DROP, while the value "a=b" keeps its inner '='.
  o.environment = environment_with_changes({L"KAPRIX_TEST_NEW=a=b", L"kaprix_test_keep=replaced"},
                                           {L"kaprix_test_drop"});
  RunResult r = run(o);
  // Both spellings of the kept name read the one replaced entry, since Windows looks up variables
  // without regard to case.
  EXPECT_EQ(r.out, line(L"KAPRIX_TEST_KEEP", L"replaced") + "KAPRIX_TEST_DROP unset\n" +
                       line(L"KAPRIX_TEST_NEW", L"a=b") + line(L"kaprix_test_keep", L"replaced"));

  // Without an environment of its own the child sees ours as it is now.
  RunResult inherited = run(echo(L"x --env=KAPRIX_TEST_DROP"));
  EXPECT_EQ(inherited.out, line(L"KAPRIX_TEST_DROP", L"dropped"));
  // Passing NULL deletes the variables, so later tests and their children do not see them.
  SetEnvironmentVariableW(L"KAPRIX_TEST_KEEP", NULL);
  SetEnvironmentVariableW(L"KAPRIX_TEST_DROP", NULL);
}

TEST(RunProcess, StreamsStaySeparateAndByteExact) {
  // In the expected text the escapes give CR LF, a zero and the bytes FF and 80, and the wide ü
  // arrives as its UTF-8 bytes C3 BC; the counts 10 and 4 keep the embedded zeros in the strings.
  RunResult r = run(echo(L"x --out=a\\r\\nb\\0c\\xFF\\x80 --err=E\\n\\0 --out=\x00FC --err=\\r"));
  EXPECT_EQ(r.out, std::string("a\r\nb\0c\xFF\x80\xC3\xBC", 10));
  EXPECT_EQ(r.err, std::string("E\n\0\r", 4));
}

TEST(RunProcess, GuiSubsystemChildWritesToTheGivenHandles) {
  RunOptions o = echo(L"x --handles --out=gui\\r\\n --err=e --exit=7");
  o.application = helper(L"echo_env_gui.exe");
  RunResult r = run(o);
  // A GUI-subsystem program has no console, yet it still finds the character device on input and
  // the two pipes, and writes to them.
  EXPECT_EQ(r.out, "stdin=[char]\nstdout=[pipe]\nstderr=[pipe]\ngui\r\n");
  EXPECT_EQ(r.err, "e");
  EXPECT_EQ(r.exit_code, 7u);
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Standard error first and in between: a reader that drained one pipe
  // after the other would block once the other pipe's buffer fills.
  RunResult r =
      run(echo(L"x --err-bytes=3000000 --out-bytes=5000000 --err-bytes=3000000 --out-bytes=1"));
  // Standard error is two 3,000,000-byte patterns back to back, each restarting at 0. Standard
  // output is 5,000,000 pattern bytes plus the single zero byte of --out-bytes=1.
  std::string three = pattern(3000000);
  EXPECT_EQ(r.err.size(), 6000000u);
  // EXPECT_TRUE keeps gtest from printing megabytes of data on a mismatch.
  EXPECT_TRUE(r.err == three + three);
  EXPECT_EQ(r.out.size(), 5000001u);
  EXPECT_TRUE(r.out == pattern(5000000) + std::string(1, '\0'));
}

TEST(RunProcess, StandardInput) {
  // Eight awkward leading bytes (CR LF, a zero and 0xFF) are followed by 3,000,000 pattern bytes,
  // which must all come back in order.
  std::string data = std::string("line\r\n\0\xFF", 8) + pattern(3000000);
  RunOptions o = echo(L"x --stdin-copy");
  o.stdin_mode = stdin_bytes;
  o.stdin_data = data;
  RunResult r = run(o);
  EXPECT_EQ(r.out.size(), data.size());
  EXPECT_TRUE(r.out == data);

  // With stdin_bytes and empty stdin_data the pipe ends at once, and the child counts 0 bytes,
  // just as it does for the NUL device of the default mode below.
  RunOptions empty = echo(L"x --stdin-count");
  empty.stdin_mode = stdin_bytes;
  EXPECT_EQ(run(empty).out, "stdin_bytes=[0]\n");

  EXPECT_EQ(run(echo(L"x --stdin-count")).out, "stdin_bytes=[0]\n") << "NUL input";

  // A child that never reads its input must not hang the writer.
  RunOptions unread = echo(L"x --exit=5");
  // The child exits without reading any of the 4,000,000 bytes; the run must still end with its
  // code 5 and not time out.
  unread.stdin_mode = stdin_bytes;
  unread.stdin_data = pattern(4000000);
  RunResult u = run(unread);
  EXPECT_EQ(u.exit_code, 5u);
}

TEST(RunProcess, FullExitCodes) {
  struct Case {
    const wchar_t* arg;
    DWORD code;
  };
  const Case cases[] = {
      {L"0", 0},
      {L"3", 3},
      {L"255", 255},
      {L"256", 256},  // would read as 0 through an 8-bit exit status
      {L"259", 259},  // STILL_ACTIVE, yet a real code once the process ended
      {L"0xFFFFFFFF", 0xFFFFFFFFu},
      {L"-1", 0xFFFFFFFFu},
      {L"0xC0000135", 0xC0000135u},
      {L"0x80000000", 0x80000000u},
  };
  // "-1" and "0xFFFFFFFF" must read as the same DWORD, and codes with the top bit set must survive
  // whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.arg));
    RunResult r = run(echo(std::wstring(L"x --exit=") + c.arg));
    EXPECT_TRUE(r.exit_code_known);
    EXPECT_EQ(r.exit_code, c.code);
  }
}

TEST(RunProcess, TimeoutTerminatesAndReports) {
  // A 700 ms limit against a 30-second sleep: the text written before the sleep is kept, "after"
  // never comes, and the exit code is timeout_exit_code. The lower bound of 0.6 s sits just under
  // the limit.
  RunOptions o = echo(L"x --out=before --sleep=30000 --out=after");
  o.timeout_ms = 700;
  o.timeout_exit_code = 0xDEAD0001;
  RunResult r;
  EXPECT_TRUE(run_process(o, &r)) << r.error;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0xDEAD0001u);
  EXPECT_EQ(r.out, "before");
  EXPECT_GE(r.seconds, 0.6);
  EXPECT_LT(r.seconds, 15.0);
}

TEST(RunProcess, OutputOfDescendantsIsAwaitedUntilTheDeadline) {
  // The sleeper inherits the pipes and writes after its parent has ended.
  RunResult waited = run(echo(L"x --out=A --spawn-sleep=1200 --out=B"));
  EXPECT_EQ(waited.out, "AB");
  EXPECT_EQ(waited.error, "");

  // The descendant would sleep for 60 s, but the limit is 1.5 s. The program itself ends in time,
  // so timed_out stays false and the exit code is 0, while error notes that the descendants were
  // ended. The 20-second bound only confirms that the run did not wait for them.
  RunOptions o = echo(L"x --out=A --spawn-sleep=60000 --out=B");
  o.timeout_ms = 1500;
  RunResult r;
  ULONGLONG start = GetTickCount64();
  EXPECT_TRUE(run_process(o, &r)) << r.error;
  EXPECT_LT(GetTickCount64() - start, 20000u) << "the straggler must be ended at the deadline";
  EXPECT_FALSE(r.timed_out) << "the program itself ended in time";
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, "AB");
  EXPECT_NE(r.error.find("descendants terminated"), std::string::npos) << r.error;
}

TEST(RunProcess, NoStandardHandles) {
  std::wstring dir = make_temp_dir(L"kaprix_nohandles");
  ASSERT_FALSE(dir.empty());
  for (const wchar_t* program : {L"echo_env.exe", L"echo_env_gui.exe"}) {
    SCOPED_TRACE(utf8(program));
    std::wstring report = dir + L"\\" + program + L".txt";
    // With no handles, --out=lost goes nowhere, so the handle report goes to a file instead; the
    // exit code 0x80000003 checks that the full 32-bit code is still read.
    RunOptions o = echo(L"x --handles --out=lost --report=" + report + L" --exit=0x80000003");
    o.application = helper(program);
    o.no_std_handles = true;
    RunResult r = run(o);
    EXPECT_EQ(r.exit_code, 0x80000003u);
    EXPECT_EQ(r.out, "");
    std::string text, error;
    ASSERT_TRUE(read_file(report, &text, &error)) << error;
    EXPECT_EQ(text, "stdin=[null]\nstdout=[null]\nstderr=[null]\n");
  }
  EXPECT_TRUE(remove_tree(dir));
}

TEST(RunProcess, ProcessGroupAndOwnConsoleStillCapture) {
  // A new process group leaves capture as it is: the child still has the NUL device as input and
  // pipes as output.
  RunOptions group = echo(L"x --handles --exit=4");
  group.new_process_group = true;
  RunResult g = run(group);
  EXPECT_EQ(g.out, "stdin=[char]\nstdout=[pipe]\nstderr=[pipe]\n");
  EXPECT_EQ(g.exit_code, 4u);

  RunOptions console = echo(L"x --out=c --err=d --exit=5");
  console.new_console = true;
  console.new_process_group = true;
  RunResult c = run(console);
  EXPECT_EQ(c.out, "c");
  EXPECT_EQ(c.err, "d");
  EXPECT_EQ(c.exit_code, 5u);
}

TEST(RunProcess, CurrentDirectory) {
  // The folder name contains a blank and é, so the child's reported directory must match after the
  // round trip through UTF-8.
  std::wstring dir = make_temp_dir(L"kaprix_cwd \x00E9");
  ASSERT_FALSE(dir.empty());
  RunOptions o = echo(L"x --cwd");
  o.current_directory = dir;
  EXPECT_EQ(run(o).out, line(L"cwd", dir));

  RunOptions missing = echo(L"x --cwd");
  // A folder that does not exist makes the start fail, so started stays false and start_error
  // holds the system code; the temporary folder is removed after the checks.
  missing.current_directory = dir + L"\\missing";
  RunResult r;
  EXPECT_FALSE(run_process(missing, &r));
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.start_error, 0u);
  EXPECT_TRUE(remove_tree(dir));
}

TEST(RunProcess, MissingProgramFailsToStartWithTheSystemCode) {
  RunOptions o = echo(L"x");
  o.application = module_directory() + L"\\no_such_program.exe";
  RunResult r;
  EXPECT_FALSE(run_process(o, &r));
  EXPECT_FALSE(r.started);
  // ERROR_FILE_NOT_FOUND is 2, which describe_error renders as "[Error 2]" inside the runner's
  // message.
  EXPECT_EQ(r.start_error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(r.error.find("[Error 2]"), std::string::npos) << r.error;
}

TEST(RunProcess, TimeAndMemoryAreMeasured) {
  // A 300 ms sleep gives a lower bound of 0.25 s, while the upper bound only catches a run that
  // hangs.
  RunResult r = run(echo(L"x --sleep=300"));
  EXPECT_GE(r.seconds, 0.25);
  EXPECT_LT(r.seconds, 30.0);
  // Figures are approximate under Wine, but a running process has some.
  EXPECT_GT(r.peak_working_set, 0u);
  EXPECT_GT(r.peak_pagefile, 0u);
  EXPECT_NE(r.process_id, 0u);
}

TEST(CommandLine, QuoteArgument) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  };
  const Case cases[] = {
      {L"plain", L"plain"},           {L"", L"\"\""},
      {L"a b", L"\"a b\""},           {L"a\\b", L"a\\b"},
      {L"a\\ b\\", L"\"a\\ b\\\\\""}, {L"q\"", L"\"q\\\"\""},
      {L"\\\"", L"\"\\\\\\\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_argument(c.in), c.out) << utf8(c.in);
}
