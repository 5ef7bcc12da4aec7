// A program (.exe) as the application's entry, end to end: the parent starts
// the unpacked program itself. What the program gets (its own full path first,
// the stored arguments, the caller's arguments split as the caller wrote them,
// the launcher's variables, the caller's current folder and standard streams),
// every bit of its exit code, a copy of the executable started by the program,
// another packed executable started by it, cache mode, and the errors.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "e2e_common.h"
#include "launcher_resource.h"
#include "raw_payload.h"

using namespace kaprix_test;
using namespace kaprix_e2e;

namespace {

std::wstring kit_console_launcher() {
  return module_directory() + L"\\..\\kit\\launcher-console.exe";
}

class Program : public LauncherTest {
 protected:
  // A launcher whose entry is PROGRAM (from bin\apps), with a data file
  // beside it and these stored arguments.
  std::wstring program_launcher(const wchar_t* program,
                                const std::vector<std::wstring>& stored = {},
                                const std::wstring& name = L"app.exe") {
    SettingsRecord settings;
    settings.arguments = stored;
    return make_with_settings(
        payload_of({{program, read_or_fail(app_path(program))}, {L"data\\x.txt", "data"}}),
        settings_record_bytes(settings), name);
  }

  // A cache-mode launcher for PROGRAM (and a data file) under the company
  // folder of these tests, which is removed first and again at the end.
  std::wstring cache_program_launcher(const wchar_t* program, const std::wstring& product,
                                      const std::vector<std::wstring>& stored) {
    wchar_t local[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, local), S_OK);
    company = std::wstring(local) + L"\\Kaprix Program Tests";
    EXPECT_TRUE(remove_tree(company));
    base = helper_program(L"e2e_cache_launcher.exe");
    SettingsRecord settings;
    settings.mode = 1;
    settings.company = L"Kaprix Program Tests";
    settings.product = product;
    settings.arguments = stored;
    return make_with_settings(
        payload_of({{program, read_or_fail(app_path(program))}, {L"data\\x.txt", "data"}}),
        settings_record_bytes(settings));
  }

  void TearDown() override {
    if (!company.empty()) {
      EXPECT_TRUE(remove_tree(company));
    }
    LauncherTest::TearDown();
  }

  std::wstring company;

  // The folder the program ran from, from its DLL_DIRECTORY line (the
  // program's own folder), checked to be one of this run's.
  std::string checked_folder(const RunResult& r) {
    std::string folder = field(r.out, "DLL_DIRECTORY");
    std::string suffix = "\\onefile_" + std::to_string(r.process_id) + "_";
    EXPECT_NE(folder.find(utf8(temp) + suffix), std::string::npos) << folder;
    return folder;
  }
};

}  // namespace

// The program's command line is its own full path, then the caller's
// arguments as the caller's line splits them, quoted again; the launcher's four
// variables are set as for a main library; the current folder is the caller's.
// For the windowed and the console launcher alike, each with a program of its
// kind.
TEST_F(Program, CommandLineEnvironmentAndFolder) {
  const struct {
    const char* what;
    std::wstring launcher;
    const wchar_t* program;
  } flavours[] = {
      {"windowed", base_launcher(), L"prog_echo_gui.exe"},
      {"console", kit_console_launcher(), L"prog_echo.exe"},
  };
  std::wstring cwd = dir + L"\\cwd";
  ASSERT_TRUE(CreateDirectoryW(cwd.c_str(), NULL));
  std::string error;
  ASSERT_TRUE(write_file(cwd + L"\\a.txt", "a", &error)) << error;
  for (const auto& f : flavours) {
    SCOPED_TRACE(f.what);
    base = f.launcher;
    std::wstring exe = program_launcher(f.program);
    for (const argument_case& c : argument_cases()) {
      SCOPED_TRACE(c.what);
      Launch l;
      l.exact_line = true;
      l.command_line = c.line.empty() ? L"app.exe --cwd" : L"app.exe --cwd " + c.line;
      l.cwd = cwd;
      RunResult r = start(exe, l);
      EXPECT_EQ(r.exit_code, 0u);
      EXPECT_EQ(r.err, "");
      std::string folder = checked_folder(r);
      std::vector<std::wstring> all = {from_utf8(folder) + L"\\" + f.program, L"--cwd"};
      all.insert(all.end(), c.expect.begin(), c.expect.end());
      std::string expected = echoed_arguments(all);
      EXPECT_EQ(r.out.substr(0, expected.size()), expected);
      EXPECT_EQ(field(r.out, "KAPRIX_ONEFILE_PARENT"), std::to_string(r.process_id));
      std::string start = field(r.out, "KAPRIX_ONEFILE_START");
      EXPECT_EQ(folder.substr(folder.rfind('_') + 1), start);
      EXPECT_EQ(field(r.out, "KAPRIX_ONEFILE_DIRECTORY"), utf8(short_path(dir)));
      EXPECT_EQ(field(r.out, "KAPRIX_ONEFILE_EXECUTABLE"), utf8(exe));
      EXPECT_EQ(field(r.out, "KAPRIX_ORIGINAL_ARGV0"), "app.exe");
      EXPECT_EQ(field(r.out, "CWD"), utf8(cwd));
      EXPECT_TRUE(leftovers().empty());
    }
  }
}

// Stored arguments come between the program's path and the caller's
// arguments, {APP_DIR} naming the folder the program runs from and {{ a brace;
// each is quoted like every other argument.
TEST_F(Program, StoredArgumentsComeFirst) {
  std::wstring exe = program_launcher(
      L"prog_echo.exe", {L"{APP_DIR}\\data\\x.txt", L"", L"say \"hi\" \\", L"{{APP_DIR}}", L"--x"});
  RunResult r = run(exe, {L"user arg", L"--exit=0x7F"});
  EXPECT_EQ(r.exit_code, 0x7Fu);
  EXPECT_EQ(r.err, "");
  std::wstring folder = from_utf8(checked_folder(r));
  std::string expected =
      echoed_arguments({folder + L"\\prog_echo.exe", folder + L"\\data\\x.txt", L"",
                        L"say \"hi\" \\", L"{APP_DIR}}", L"--x", L"user arg", L"--exit=0x7F"});
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_TRUE(leftovers().empty());
}

// Every bit of the program's exit code reaches the caller, from either kind of
// program; so do its standard streams, input included.
TEST_F(Program, ExitCodesAndStandardStreams) {
  std::wstring gui = program_launcher(L"prog_echo_gui.exe", {}, L"gui.exe");
  std::wstring console = program_launcher(L"prog_echo.exe", {}, L"console.exe");
  for (unsigned long code : {0ul, 1ul, 255ul, 256ul, 0x7FFFFFFFul, 0x80000000ul, 0xC0000135ul,
                             0xC000013Aul, 0xFFFFFFFFul}) {
    for (const std::wstring& exe : {gui, console}) {
      RunResult r = run(exe, {L"--exit=" + std::to_wstring(code)});
      EXPECT_EQ(r.exit_code, code) << utf8(exe);
    }
  }
  const std::string input = std::string("line one\r\nline two\n\0\xff end", 22);
  Launch l;
  l.args = {L"--stdin", L"--err=to standard error \x00E9"};
  l.pipe_stdin = true;
  l.stdin_data = input;
  RunResult r = start(console, l);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_NE(r.out.find("\nSTDIN=[" + input + "]\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "to standard error \xC3\xA9\n");
  EXPECT_TRUE(leftovers().empty());
}

// A copy of the executable that the program starts while the run goes on is a
// child instance: it starts the program again from the same folder, unpacks
// nothing, and passes the program's exit code on. Another packed executable
// that the program starts is never taken for a child: it unpacks and runs its
// own application.
TEST_F(Program, CopiesStartedByTheProgram) {
  std::wstring exe = program_launcher(L"prog_spawn.exe");
  RunResult r = run(exe, {L"--again", L"--again-exe=" + exe, L"--exit=0xC0DE0001"});
  EXPECT_EQ(r.exit_code, 0xC0DE0001u);
  EXPECT_EQ(r.err, "");
  std::string folder = checked_folder(r);
  std::string name = folder.substr(folder.rfind('\\') + 1);
  std::string seen = "]\nEXECUTABLE=[" + utf8(exe) + "]\nONEFILE_DIRS=[";
  EXPECT_EQ(r.out, "ROLE=[first]\nDLL_DIRECTORY=[" + folder + seen + name +
                       "]\nROLE=[second]\nDLL_DIRECTORY=[" + folder + seen + name +
                       "]\nSECOND_EXIT=[3235774465]\n");
  EXPECT_TRUE(leftovers().empty());

  std::wstring other = program_launcher(L"prog_echo.exe", {}, L"other.exe");
  RunResult o = run(exe, {L"--again", L"--again-exe=" + other, L"--exit=5"});
  EXPECT_EQ(o.exit_code, 5u);
  EXPECT_EQ(o.err, "");
  std::vector<std::string> folders = lines_starting(o.out, "DLL_DIRECTORY=");
  ASSERT_EQ(folders.size(), 2u) << o.out;
  EXPECT_NE(folders[0], folders[1]);
  std::string parent = field(o.out, "KAPRIX_ONEFILE_PARENT");
  EXPECT_NE(parent, std::to_string(o.process_id)) << "the other executable took the child role";
  EXPECT_EQ(field(o.out, "KAPRIX_ONEFILE_EXECUTABLE"), utf8(other)) << "it publishes its own path";
  // The other executable unpacked into a folder named after its own id (the
  // lines come sorted, so either may be its).
  int named_after_parent = 0;
  for (const std::string& f : folders) {
    named_after_parent += f.find("\\onefile_" + parent + "_") != std::string::npos;
  }
  EXPECT_EQ(named_after_parent, 1) << o.out;
  EXPECT_TRUE(leftovers().empty());
}

// Cache mode: the first start unpacks into the local application data, a
// repeat start runs the program from the same folder, {APP_DIR} names it, and
// nothing is left in TEMP.
TEST_F(Program, CacheModeFirstAndRepeatStart) {
  std::wstring exe = cache_program_launcher(L"prog_echo.exe", L"Program E2E", {L"{APP_DIR}"});
  std::string first_folder;
  for (int start = 0; start < 2; start++) {
    SCOPED_TRACE(start == 0 ? "first start" : "repeat start");
    RunResult r = run(exe, {L"--exit=0x80000001"});
    EXPECT_EQ(r.exit_code, 0x80000001u);
    EXPECT_EQ(r.err, "");
    std::string folder = field(r.out, "DLL_DIRECTORY");
    EXPECT_EQ(folder.find(utf8(company) + "\\Program E2E\\onefile_1.0.0.0_"), 0u) << folder;
    if (start == 0) first_folder = folder;
    EXPECT_EQ(folder, first_folder);
    std::string expected = echoed_arguments(
        {from_utf8(folder) + L"\\prog_echo.exe", from_utf8(folder), L"--exit=0x80000001"});
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_EQ(field(r.out, "KAPRIX_ORIGINAL_ARGV0"), utf8(exe));
    EXPECT_TRUE(leftovers().empty());
  }
}

// In cache mode the program inherits the folder's lock: a launcher killed while
// its program runs leaves the folder in use (no later start may replace it)
// until the program ends.
TEST_F(Program, CacheModeLockIsInheritedByTheProgram) {
  std::wstring exe = cache_program_launcher(L"prog_wait.exe", L"Lock E2E", {});
  const std::wstring log = dir + L"\\wait.log", go = dir + L"\\go";
  Launch l;
  l.args = {L"--log=" + log, L"--until=" + go, L"--kill-parent"};
  l.no_std_handles = true;
  l.leave_descendants = true;
  RunResult r = start(exe, l);
  EXPECT_EQ(r.exit_code, 99u) << "the program ends its launcher with 99";
  // The program ends its launcher before it says it is ready.
  std::string text;
  size_t ready = std::string::npos;
  for (int waited = 0; ready == std::string::npos && waited < 30000; waited += 20) {
    Sleep(20);
    std::string unread;
    read_file(log, &text, &unread);
    ready = text.find("ready ");
    if (ready != std::string::npos && text.find('\n', ready) == std::string::npos)
      ready = std::string::npos;
  }
  ASSERT_NE(ready, std::string::npos) << text;
  size_t blank = text.find(' ', ready + 6);
  DWORD program_id = std::stoul(text.substr(ready + 6, blank - ready - 6));
  std::wstring folder = from_utf8(text.substr(blank + 1, text.find('\n', blank) - blank - 1));
  HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, program_id);
  ASSERT_NE(program, (HANDLE)NULL);
  EXPECT_TRUE(holds_lock(folder + L".lock")) << "the program holds the lock it inherited";
  std::string error;
  ASSERT_TRUE(write_file(go, "", &error)) << error;
  EXPECT_EQ(WaitForSingleObject(program, 30000), WAIT_OBJECT_0);
  CloseHandle(program);
  EXPECT_FALSE(holds_lock(folder + L".lock"));
}

// An archive without entries holds no program to start; a first entry that is
// no program cannot be started. Either ends with a report and exit code 2.
TEST_F(Program, NoProgramToStart) {
  SettingsRecord settings;
  std::wstring empty =
      make_with_settings(raw_payload(""), settings_record_bytes(settings), L"empty.exe");
  RunResult r = run(empty, {});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "Error, attached data holds no program.\n");
  EXPECT_EQ(r.err, "");

  std::wstring text = make_with_settings(payload_of({{L"notes.exe", "not a program\r\n"}}),
                                         settings_record_bytes(settings), L"text.exe");
  r = run(text, {});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
  const DWORD bad_format = ERROR_BAD_EXE_FORMAT;
  EXPECT_EQ(r.err, "Error, couldn't launch child ([Error " + std::to_string(bad_format) + "] " +
                       system_text(bad_format) + ")\n");
}
