// Running the application end to end: what the child's main library gets as
// its command line and environment, where its dependencies may come from,
// and what the parent leaves behind when the application starts processes
// of its own (a second copy of the executable, a process that holds one of
// the unpacked files open).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "e2e_common.h"
#include "raw_payload.h"

using namespace kaprix_test;
using namespace kaprix_e2e;

namespace {

class Execution : public LauncherTest {
 protected:
  std::wstring echo_launcher(const std::wstring& name = L"app.exe") {
    return make(payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}}), name);
  }
};

}  // namespace

// Each parent command line is split by the parent, re-quoted for the child
// and split again there; the application must see the parent's split. The
// current folder holds .txt files, so an expanded pattern would show.
TEST_F(Execution, ArgumentsArriveAsTheParentSplitThem) {
  std::wstring exe = echo_launcher();
  std::wstring cwd = dir + L"\\cwd";
  ASSERT_TRUE(CreateDirectoryW(cwd.c_str(), NULL));
  std::string error;
  ASSERT_TRUE(write_file(cwd + L"\\a.txt", "a", &error)) << error;
  ASSERT_TRUE(write_file(cwd + L"\\b.txt", "b", &error)) << error;

  for (const argument_case& c : argument_cases()) {
    SCOPED_TRACE(c.what);
    Launch l;
    l.exact_line = true;
    l.command_line = c.line.empty() ? L"app.exe" : L"app.exe " + c.line;
    l.cwd = cwd;
    RunResult r = start(exe, l);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.err, "");
    std::vector<std::wstring> all = {exe};
    all.insert(all.end(), c.expect.begin(), c.expect.end());
    std::string expected = echoed_arguments(all);
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_EQ(field(r.out, "KAPRIX_ORIGINAL_ARGV0"), "app.exe");
  }
  EXPECT_TRUE(leftovers().empty());
}

// The application's first argument is always the full path; the variable
// keeps the first token as the starter wrote it.
TEST_F(Execution, FirstArgumentAsWritten) {
  std::wstring exe = echo_launcher();
  const wchar_t* tokens[] = {L"app", L".\\app", L"APP.EXE", L"\"app\""};
  const char* published[] = {"app", ".\\app", "APP.EXE", "app"};
  for (size_t i = 0; i < sizeof tokens / sizeof tokens[0]; ++i) {
    SCOPED_TRACE(utf8(tokens[i]));
    Launch l;
    l.exact_line = true;
    l.command_line = std::wstring(tokens[i]) + L" --exit=5";
    l.cwd = dir;
    RunResult r = start(exe, l);
    EXPECT_EQ(r.exit_code, 5u);
    EXPECT_EQ(r.err, "");
    std::string expected = echoed_arguments({exe, L"--exit=5"});
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_EQ(field(r.out, "KAPRIX_ORIGINAL_ARGV0"), published[i]);
  }
}

// The executable's folder is published in its short form, its own path in
// the long form: also when it was started by its 8.3 name.
TEST_F(Execution, ExecutableInAFolderWithABlank) {
  std::wstring folder = dir + L"\\with blank";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
  std::wstring exe =
      make_at(payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}}),
              folder + L"\\my app.exe");
  wchar_t short_folder[MAX_PATH * 4];
  DWORD n = GetShortPathNameW(folder.c_str(), short_folder, MAX_PATH * 4);
  ASSERT_GT(n, 0u);
  wchar_t short_exe[MAX_PATH * 4];
  n = GetShortPathNameW(exe.c_str(), short_exe, MAX_PATH * 4);
  ASSERT_GT(n, 0u);
  ASSERT_NE(std::wstring(short_exe), exe);
  const struct {
    const char* what;
    std::wstring started_as;
    std::vector<std::wstring> args;
  } cases[] = {
      {"by its path", exe, {}},
      {"by its path, an argument with a blank", exe, {L"x y"}},
      {"by its 8.3 path", short_exe, {L"x y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run(c.started_as, c.args);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.err, "");
    // The application's first argument is the module path as the system
    // reports it: Windows keeps the form the executable was started by, Wine
    // reports the long one.
    bool arguments_seen = false;
    for (const std::wstring& first : {exe, c.started_as}) {
      std::vector<std::wstring> all = {first};
      all.insert(all.end(), c.args.begin(), c.args.end());
      arguments_seen = arguments_seen || r.out.rfind(echoed_arguments(all), 0) == 0;
    }
    EXPECT_TRUE(arguments_seen) << r.out;
    EXPECT_EQ(field(r.out, "KAPRIX_ONEFILE_DIRECTORY"), utf8(short_folder));
    EXPECT_EQ(field(r.out, "KAPRIX_ONEFILE_EXECUTABLE"), utf8(exe));
    EXPECT_EQ(field(r.out, "KAPRIX_ORIGINAL_ARGV0"), utf8(c.started_as));
  }
  EXPECT_TRUE(leftovers().empty());
}

namespace {

// A child line of LENGTH units: the executable's full path, a blank and a
// filler. The parent is started as "app" from its folder, so its own line
// stays shorter than the child's (a process's line is capped by the system).
Launch child_line_of(const std::wstring& exe, const std::wstring& folder, size_t length,
                     std::wstring* filler) {
  *filler = std::wstring(length - exe.size() - 1, L'x');
  Launch l;
  l.exact_line = true;
  l.command_line = L"app " + *filler;
  l.cwd = folder;
  l.set = {L"KAPRIX_ONEFILE_START=777"};
  return l;
}

void expect_whole_filler(const RunResult& r, const std::wstring& exe, const std::wstring& filler) {
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.err, "");
  std::string expected = echoed_arguments({exe, filler});
  size_t from = r.out.find("\n[x"), to = r.out.find("]\nKAPRIX");
  EXPECT_TRUE(r.out.compare(0, expected.size(), expected) == 0)
      << "the application got "
      << (from != std::string::npos && to != std::string::npos ? to - from - 2 : 0) << " of "
      << filler.size() << " filler units:\n"
      << r.out.substr(0, 200);
}

}  // namespace

// A child line of 32,766 units, the most a process can be given, starts the
// application with every argument whole. One of 32,767 units or more does not fit
// the launcher's buffer: the parent stops before anything is launched, with
// exit code 3 and no output, and the unpacked files stay, as at every stop.
TEST_F(Execution, LongestChildCommandLine) {
  std::string dll = read_or_fail(app_path(L"app_echo.dll"));
  std::wstring exe = make(payload_of({{L"app_echo.dll", dll}}));
  ASSERT_EQ(exe.find_first_of(L" \t\""), std::wstring::npos)
      << "the path must not need quotes here";
  std::wstring filler;

  RunResult r = start(exe, child_line_of(exe, dir, 32766, &filler));
  expect_whole_filler(r, exe, filler);
  EXPECT_TRUE(leftovers().empty());

  r = start(exe, child_line_of(exe, dir, 32768, &filler));
  EXPECT_EQ(r.exit_code, 3u);
  EXPECT_EQ(r.out.size(), 0u) << r.out.substr(0, 200);
  EXPECT_EQ(r.err, "");
  std::wstring target = L"onefile_" + std::to_wstring(r.process_id) + L"_777";
  EXPECT_EQ(leftovers(),
            (std::vector<std::wstring>{target, target + L".lock", target + L"\\app_echo.dll"}));
}

// A process receives at most 32,766 units of command line (the system's limit
// counts the terminating zero), so a child line of 32,767 units is refused before
// anything is launched: never a silently shortened argument.
TEST_F(Execution, ChildLineOneUnitOverTheSystemLimitIsRefused) {
  std::string dll = read_or_fail(app_path(L"app_echo.dll"));
  std::wstring exe = make(payload_of({{L"app_echo.dll", dll}}));
  std::wstring filler;
  RunResult r = start(exe, child_line_of(exe, dir, 32767, &filler));
  EXPECT_EQ(r.exit_code, 3u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The main library's dependencies come from its own folder, the target
// directory or the system; never from the launcher's folder, the current
// folder or PATH.
TEST_F(Execution, DependenciesOnlyFromTheUnpackedFiles) {
  std::string dep = read_or_fail(app_path(L"dep_lib.dll"));
  std::string needs = read_or_fail(app_path(L"app_needs_dep.dll"));
  std::wstring elsewhere = dir + L"\\elsewhere";
  std::wstring on_path = dir + L"\\on_path";
  std::wstring launcher_folder = dir + L"\\launcher";
  for (const std::wstring& d : {elsewhere, on_path, launcher_folder})
    ASSERT_TRUE(CreateDirectoryW(d.c_str(), NULL));
  std::string error;
  ASSERT_TRUE(write_file(elsewhere + L"\\dep_lib.dll", dep, &error)) << error;
  ASSERT_TRUE(write_file(on_path + L"\\dep_lib.dll", dep, &error)) << error;
  ASSERT_TRUE(write_file(launcher_folder + L"\\dep_lib.dll", dep, &error)) << error;
  wchar_t path_value[32768];
  DWORD n = GetEnvironmentVariableW(L"PATH", path_value, 32768);
  std::wstring path = on_path + L";" + std::wstring(path_value, n < 32768 ? n : 0);

  const std::string not_found = "Error, load DLL. ([Error " + std::to_string(ERROR_MOD_NOT_FOUND) +
                                "] " + system_text(ERROR_MOD_NOT_FOUND) + ")\n";
  const struct {
    const char* what;
    std::vector<File> files;
    std::wstring cwd;
    bool on_path;
    bool loads;
  } cases[] = {
      {"beside the main library in a folder",
       {{L"bin\\app_needs_dep.dll", needs}, {L"bin\\dep_lib.dll", dep}},
       L"",
       false,
       true},
      {"in the target directory, main library below it",
       {{L"bin\\app_needs_dep.dll", needs}, {L"dep_lib.dll", dep}},
       L"",
       false,
       true},
      {"only in another unpacked folder",
       {{L"app_needs_dep.dll", needs}, {L"lib\\dep_lib.dll", dep}},
       L"",
       false,
       false},
      {"only beside the launcher", {{L"app_needs_dep.dll", needs}}, L"", false, false},
      {"only in the current folder", {{L"app_needs_dep.dll", needs}}, elsewhere, false, false},
      {"only along PATH", {{L"app_needs_dep.dll", needs}}, L"", true, false},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring exe =
        make_at(payload_of(c.files), launcher_folder + L"\\dep" + std::to_wstring(k++) + L".exe");
    Launch l;
    l.args = {L"--exit=4"};
    l.cwd = c.cwd;
    if (c.on_path) l.set = {L"PATH=" + path};
    RunResult r = start(exe, l);
    if (c.loads) {
      EXPECT_EQ(r.exit_code, 4u);
      EXPECT_EQ(r.out, "dep_value=42\n");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exit_code, 2u);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, not_found);
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

// The folder of an executable in a drive's root is the bare drive.
TEST_F(Execution, ExecutableInTheRootOfADrive) {
  std::wstring exe = L"C:\\kaprix_root_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  make_at(payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}}), exe);
  RunResult r = run(exe, {L"--exit=9"});
  EXPECT_TRUE(DeleteFileW(exe.c_str()));
  EXPECT_EQ(r.exit_code, 9u);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(field(r.out, "KAPRIX_ONEFILE_DIRECTORY"), "C:");
  EXPECT_EQ(field(r.out, "KAPRIX_ONEFILE_EXECUTABLE"), utf8(exe));
  std::string expected = echoed_arguments({exe, L"--exit=9"});
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_TRUE(leftovers().empty());
}

// An inherited start time is reused while no parent is named (absent or
// empty); a parent value that fails verification replaces both variables.
TEST_F(Execution, InheritedVariablesWithoutAVerifiedParent) {
  std::wstring exe = echo_launcher();
  const std::wstring own_id = std::to_wstring(GetCurrentProcessId());
  const struct {
    const char* what;
    bool set_parent;
    std::wstring parent;
    bool start_reused;
  } cases[] = {
      {"no parent", false, L"", true},
      {"empty parent", true, L"", true},
      {"text after the digits", true, L"12x", false},
      {"beyond 32 bits", true, L"99999999999", false},
      {"no digits", true, L"parent", false},
      {"a live process of another executable", true, own_id, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Launch l;
    l.set = {L"KAPRIX_ONEFILE_START=4242"};
    if (c.set_parent) l.set.push_back(L"KAPRIX_ONEFILE_PARENT=" + c.parent);
    RunResult r = start(exe, l);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(field(r.out, "KAPRIX_ONEFILE_PARENT"), std::to_string(r.process_id));
    std::string start = field(r.out, "KAPRIX_ONEFILE_START");
    if (c.start_reused) {
      EXPECT_EQ(start, "4242");
    } else {
      EXPECT_NE(start, "4242");
      EXPECT_GT(start.size(), 10u) << start;
      EXPECT_EQ(start.find_first_not_of("0123456789"), std::string::npos) << start;
    }
    std::string suffix = "\\onefile_" + std::to_string(r.process_id) + "_" + start;
    std::string target = field(r.out, "DLL_DIRECTORY");
    ASSERT_GE(target.size(), suffix.size());
    EXPECT_EQ(target.substr(target.size() - suffix.size()), suffix);
    EXPECT_TRUE(leftovers().empty());
  }
}

// A second copy of the executable started by the application while the
// parent lives is a child instance: it uses the same target directory and
// unpacks nothing. A parent value that verifies but is not plain digits
// makes it stop silently; one with a leading zero names a folder that does
// not exist.
TEST_F(Execution, SecondCopyStartedByTheApplication) {
  std::wstring exe = make(payload_of(
      {{L"app_spawn.dll", read_or_fail(app_path(L"app_spawn.dll"))}, {L"data\\x.bin", "x"}}));
  RunResult r = run(exe, {L"--again"});
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.err, "");
  std::string target = field(r.out, "DLL_DIRECTORY");
  std::string name = target.substr(target.rfind('\\') + 1);
  EXPECT_EQ(name.compare(0, 8, "onefile_"), 0) << name;
  // The copy sees the executable's path the parent published.
  std::string seen = "]\nEXECUTABLE=[" + utf8(exe) + "]\nONEFILE_DIRS=[";
  EXPECT_EQ(r.out, "ROLE=[first]\nDLL_DIRECTORY=[" + target + seen + name +
                       "]\nROLE=[second]\nDLL_DIRECTORY=[" + target + seen + name +
                       "]\nSECOND_EXIT=[0]\n");
  EXPECT_TRUE(leftovers().empty());

  RunResult plus = run(exe, {L"--again", L"--again-prefix=+"});
  EXPECT_EQ(plus.exit_code, 3u);
  EXPECT_EQ(plus.err, "");
  std::string plus_target = field(plus.out, "DLL_DIRECTORY");
  EXPECT_EQ(plus.out, "ROLE=[first]\nDLL_DIRECTORY=[" + plus_target + seen +
                          plus_target.substr(plus_target.rfind('\\') + 1) + "]\nSECOND_EXIT=[3]\n");
  EXPECT_TRUE(leftovers().empty());

  RunResult zero = run(exe, {L"--again", L"--again-prefix=0"});
  EXPECT_EQ(zero.exit_code, 2u);
  EXPECT_EQ(zero.err, "Error, load DLL. ([Error " + std::to_string(ERROR_MOD_NOT_FOUND) + "] " +
                          system_text(ERROR_MOD_NOT_FOUND) + ")\n");
  EXPECT_EQ(lines_starting(zero.out, "SECOND_EXIT="), std::vector<std::string>{"SECOND_EXIT=[2]"});
  EXPECT_TRUE(leftovers().empty());
}

// A process the application leaves behind keeps an unpacked file open: the
// parent tries 21 times over 2 seconds, then ends with the child's code and
// leaves the folder, with its lock file, released. Once that process has ended,
// the next run removes folder and lock. (Here the process ends with the test
// runner's job; that a lock it inherited keeps its folder while it lives is
// shown by the cleanup tests driven from the Linux side.)
TEST_F(Execution, HeldFileOutlivesTheCleanup) {
  std::wstring exe = make(payload_of({{L"app_spawn.dll", read_or_fail(app_path(L"app_spawn.dll"))},
                                      {L"data\\held.bin", "held"},
                                      {L"other.bin", "other"}}));
  RunResult r = run(exe, {L"--hold=data\\held.bin", L"--helper=" + helper_program(L"sleeper.exe"),
                          L"--ms=8000", L"--exit=0xC0000135"});
  EXPECT_EQ(r.exit_code, 0xC0000135u);
  EXPECT_EQ(r.err, "");
  std::string helper = field(r.out, "HELPER");
  ASSERT_NE(helper, "<none>") << r.out;
  EXPECT_GE(r.seconds, 2.0) << "twenty pauses of 100 ms between the attempts";
  EXPECT_LT(r.seconds, 7.0) << "the parent must not wait for the holding process";
  std::string target = field(r.out, "DLL_DIRECTORY");
  std::wstring name = from_utf8(target.substr(target.rfind('\\') + 1));
  std::vector<std::wstring> left = leftovers();
  EXPECT_EQ(left, (std::vector<std::wstring>{name, name + L".lock", name + L"\\data",
                                             name + L"\\data\\held.bin"}));

  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(helper));
  if (h) {
    EXPECT_EQ(WaitForSingleObject(h, 15000), WAIT_OBJECT_0);
    CloseHandle(h);
  }
  RunResult after = run(exe, {L"--exit=2"});
  EXPECT_EQ(after.exit_code, 2u);
  EXPECT_TRUE(leftovers().empty());
}
