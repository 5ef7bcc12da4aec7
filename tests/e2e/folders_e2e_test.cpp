// The base folders a packer or an administrator chooses, end to end: temp mode
// below the executable's folder and below a variable's folder (the run's
// folder private, its lock held, a killed run's folder swept there, the rest
// cleaned up, the user's own files in the base and everything outside left as
// they were), a link planted at the base refused and never followed, the
// variable overriding the packed template, the refusals at run time, and
// cache mode in a base of its own, the stable folder too.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "e2e_common.h"
#include "launcher_resource.h"

using namespace kaprix_test;
using namespace kaprix_e2e;

namespace {

const wchar_t base_variable[] = L"FOLDERS_E2E_BASE";
const std::string way_out =
    "; choose another folder with kaprix-pack --unpack-dir or the variable "
    "KAPRIX_ONEFILE_UNPACK_DIR";

bool begins_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class Folders : public LauncherTest {
 protected:
  // A launcher of app_echo (or app_wait) and a data file, with the record.
  std::wstring make_app(const std::wstring& name, SettingsRecord record,
                        const wchar_t* library = L"app_echo.dll") {
    record.entry_kind = 0;
    std::string payload =
        payload_of({{library, read_or_fail(app_path(library))}, {L"data\\note.txt", "a note\n"}});
    return make_with_settings(payload, settings_record_bytes(record), name);
  }

  SettingsRecord unpack_into(const std::wstring& unpack_dir) {
    SettingsRecord record;
    record.unpack_dir = unpack_dir;
    return record;
  }

  // The user's own files in a base: a note, a folder of the runs' shape
  // without a lock file, a lock-like name of another shape.
  void plant_users_files(const std::wstring& base) {
    std::string error;
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CreateDirectoryW((base + L"\\onefile_1_2").c_str(), NULL));
    ASSERT_TRUE(write_file(base + L"\\notes.txt", "mine", &error)) << error;
    ASSERT_TRUE(write_file(base + L"\\onefile_1_2\\keep.txt", "kept", &error)) << error;
    ASSERT_TRUE(write_file(base + L"\\onefile_x.lock", "not a run's", &error)) << error;
  }
  void expect_users_files(const std::wstring& base) {
    EXPECT_EQ(file_content(base + L"\\notes.txt"), "mine");
    EXPECT_EQ(file_content(base + L"\\onefile_1_2\\keep.txt"), "kept");
    EXPECT_EQ(file_content(base + L"\\onefile_x.lock"), "not a run's");
  }

  // A cache-mode launcher of product (company "Kaprix Tests", the given
  // flags) whose packed cache base is "<the test's variable>\\cache", and the
  // variable set to "<dir>\\base" in launch.
  std::wstring make_cache_app_in_base(const std::wstring& product, unsigned flags, Launch* launch) {
    SettingsRecord record;
    record.mode = 1;
    record.flags = flags;
    record.company = L"Kaprix Tests";
    record.product = product;
    record.cache_dir = std::wstring(L"%") + base_variable + L"%\\cache";
    launch->set = {std::wstring(base_variable) + L"=" + dir + L"\\base"};
    return make_app(L"app.exe", record);
  }

  // Nothing of product was made in the local application data.
  void expect_local_app_data_untouched(const std::wstring& product) {
    wchar_t local[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    EXPECT_FALSE(path_exists(std::wstring(local) + L"\\Kaprix Tests\\" + product));
  }

  // A repeat start below a base takes the folder at first look and, nothing
  // new beside it, leaves the sweep out, as one at the default place does.
  void expect_repeat_start_without_sweep(const std::wstring& exe, Launch launch) {
    launch.set.push_back(L"KAPRIX_ONEFILE_TRACE=1");
    RunResult r = start(exe, launch);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_NE(r.err.find("sweep left out: nothing new since the last one"), std::string::npos)
        << r.err;
  }

  // A run that must succeed; the folder app_echo ran from.
  std::wstring run_from(const std::wstring& exe, const Launch& launch) {
    RunResult r = start(exe, launch);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    return from_utf8(field(r.out, "DLL_DIRECTORY"));
  }
};

// Waits for app_wait's "ready <pid> <folder>" in LOG.
bool wait_ready(const std::wstring& log, DWORD* process_id, std::wstring* folder) {
  for (int waited = 0; waited < 30000; waited += 20) {
    std::string text, error;
    read_file(log, &text, &error);
    size_t ready = text.find("ready ");
    size_t end = ready == std::string::npos ? ready : text.find('\n', ready);
    if (end != std::string::npos) {
      size_t blank = text.find(' ', ready + 6);
      *process_id = std::stoul(text.substr(ready + 6, blank - ready - 6));
      *folder = from_utf8(text.substr(blank + 1, end - blank - 1));
      return true;
    }
    Sleep(20);
  }
  return false;
}

// {EXE_DIR} with blanks and letters beyond ASCII: the base is made beside
// the executable, the run's folder inside it, and after the run only the
// base is left, empty; the temporary folder is not touched.
TEST_F(Folders, TempModeBelowTheExecutablesFolder) {
  const std::wstring exe_dir = dir + L"\\app dir \u00e9 \u65e5\u672c";
  ASSERT_TRUE(CreateDirectoryW(exe_dir.c_str(), NULL));
  std::wstring exe =
      make_app(L"app dir \u00e9 \u65e5\u672c\\app.exe", unpack_into(L"{EXE_DIR}\\runs"));
  Launch launch;
  launch.args = {L"--list"};
  std::wstring folder = run_from(exe, launch);
  EXPECT_EQ(folder.rfind(exe_dir + L"\\runs\\onefile_", 0), 0u) << utf8(folder);
  EXPECT_TRUE(is_directory(exe_dir + L"\\runs"));
  EXPECT_TRUE(names_in(exe_dir + L"\\runs").empty());
  EXPECT_EQ(names_in(exe_dir), std::vector<std::wstring>({L"app.exe", L"runs"}));
  EXPECT_TRUE(leftovers().empty());
}

// Below a variable's folder that holds the user's own files: a run whose
// parent is killed leaves its folder, private and locked while its
// application runs; the next start sweeps it once nobody holds the lock, and
// the user's files stay as they were.
TEST_F(Folders, TempModeBelowAVariablesFolderSweepsOnlyItsOwn) {
  const std::wstring base = dir + L"\\base";
  plant_users_files(base);
  SettingsRecord record = unpack_into(std::wstring(L"%") + base_variable + L"%\\unpack");
  std::wstring waiting = make_app(L"wait.exe", record, L"app_wait.dll");
  std::wstring echo = make_app(L"echo.exe", record);
  const std::wstring log = dir + L"\\wait.log", go = dir + L"\\go";
  Launch killed;
  killed.set = {std::wstring(base_variable) + L"=" + base};
  killed.args = {L"--log=" + log, L"--until=" + go, L"--kill-parent"};
  killed.no_std_handles = true;
  killed.leave_descendants = true;
  EXPECT_EQ(start(waiting, killed).exit_code, 99u) << "the application ends its parent with 99";
  DWORD child_id = 0;
  std::wstring folder;
  ASSERT_TRUE(wait_ready(log, &child_id, &folder));
  EXPECT_EQ(folder.rfind(base + L"\\unpack\\onefile_", 0), 0u) << utf8(folder);
  EXPECT_EQ(owner_only_problems(folder, true), "");
  EXPECT_TRUE(holds_lock(folder + L".lock"));
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, child_id);
  ASSERT_NE(child, (HANDLE)NULL);
  std::string error;
  ASSERT_TRUE(write_file(go, "", &error)) << error;
  EXPECT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0);
  CloseHandle(child);
  // Nobody cleaned up; nobody holds the lock any more.
  EXPECT_TRUE(is_directory(folder));
  EXPECT_FALSE(holds_lock(folder + L".lock"));

  Launch next;
  next.set = killed.set;
  std::wstring second = run_from(echo, next);
  EXPECT_EQ(second.rfind(base + L"\\unpack\\onefile_", 0), 0u) << utf8(second);
  EXPECT_FALSE(path_exists(folder));
  EXPECT_FALSE(path_exists(folder + L".lock"));
  EXPECT_TRUE(names_in(base + L"\\unpack").empty());
  expect_users_files(base);
  EXPECT_EQ(names_in(base), std::vector<std::wstring>(
                                {L"notes.txt", L"onefile_1_2", L"onefile_x.lock", L"unpack"}));
  EXPECT_TRUE(leftovers().empty());
}

// The administrator's variable wins over the packed template, in its own
// base; the packed one is never made.
TEST_F(Folders, VariableOverridesThePackedTemplate) {
  std::wstring exe = make_app(L"app.exe", unpack_into(L"{EXE_DIR}\\packed"));
  Launch launch;
  launch.set = {L"KAPRIX_ONEFILE_UNPACK_DIR=" + dir + L"\\over %%ride"};
  std::wstring folder = run_from(exe, launch);
  EXPECT_EQ(folder.rfind(dir + L"\\over %ride\\onefile_", 0), 0u) << utf8(folder);
  EXPECT_FALSE(path_exists(dir + L"\\packed"));
  EXPECT_TRUE(names_in(dir + L"\\over %ride").empty());
}

// A link planted at the base, leading to the user's files: refused with the
// way out, nothing made through it.
TEST_F(Folders, LinkAtTheBaseIsRefused) {
  const std::wstring outside = dir + L"\\my documents", linked = dir + L"\\linked";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), NULL));
  std::string error;
  ASSERT_TRUE(write_file(outside + L"\\letter.txt", "dear", &error)) << error;
  if (!make_unix_link(linked, outside)) GTEST_SKIP() << "no way to make a link here";
  std::wstring exe = make_app(L"app.exe", unpack_into(std::wstring(L"%") + base_variable + L"%"));
  Launch launch;
  launch.set = {std::wstring(base_variable) + L"=" + linked};
  RunResult r = start(exe, launch);
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error, unpack folder '" + utf8(linked) +
                       "' is a link (a symbolic link, junction or mount point), which is never "
                       "followed" +
                       way_out + "\n");
  EXPECT_EQ(names_in(outside), std::vector<std::wstring>({L"letter.txt"}));
  EXPECT_EQ(file_content(outside + L"\\letter.txt"), "dear");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(remove_unix_link(linked));
}

// What only the run can know is refused with one line naming the template or
// the folder and the way out, exit code 2, and nothing is made.
TEST_F(Folders, RefusedAtRunTime) {
  std::string error;
  ASSERT_TRUE(write_file(dir + L"\\plain.txt", "a file", &error)) << error;
  const std::wstring variable = std::wstring(L"%") + base_variable + L"%";
  struct refusal {
    const char* what;
    std::wstring unpack_dir;        // packed; empty: none
    std::vector<std::wstring> set;  // the run's variables
    std::string line;               // the whole line, or its beginning with prefix
    bool prefix;
  } cases[] = {
      {"a variable not set",
       variable + L"\\x",
       {},
       "Error, unpack folder template '%FOLDERS_E2E_BASE%\\x' names the variable "
       "%FOLDERS_E2E_BASE%, which is not set" +
           way_out + "\n",
       false},
      {"a variable set to nothing",
       variable + L"\\x",
       {std::wstring(base_variable) + L"="},
       "Error, unpack folder template '%FOLDERS_E2E_BASE%\\x' names the variable "
       "%FOLDERS_E2E_BASE%, which is not set" +
           way_out + "\n",
       false},
      {"a relative folder from a variable",
       variable + L"\\x",
       {std::wstring(base_variable) + L"=relative"},
       "Error, unpack folder template '%FOLDERS_E2E_BASE%\\x' expands to 'relative\\x', which is "
       "not a full path (a drive and a backslash, \\\\server\\share, or a variable or {EXE_DIR} "
       "that gives one)" +
           way_out + "\n",
       false},
      {"the administrator's variable mistyped",
       L"",
       {L"KAPRIX_ONEFILE_UNPACK_DIR=C:\\50%"},
       "Error, unpack folder template 'C:\\50%' from KAPRIX_ONEFILE_UNPACK_DIR has a '%' at "
       "offset 5 that begins no %NAME% (write %% for a percent sign)" +
           way_out + "\n",
       false},
      {"too long",
       variable,
       {std::wstring(base_variable) + L"=C:\\" + std::wstring(600, L'a')},
       "Error, unpack folder template '%FOLDERS_E2E_BASE%' expands to more than 511 characters" +
           way_out + "\n",
       false},
      {"a file at the base",
       variable,
       {std::wstring(base_variable) + L"=" + dir + L"\\plain.txt"},
       "Error, unpack folder '" + utf8(dir) + "\\plain.txt' is not a folder" + way_out + "\n",
       false},
      {"a base that cannot be made",
       variable,
       {std::wstring(base_variable) + L"=" + dir + L"\\plain.txt\\sub"},
       "Error, couldn't create unpack folder '" + utf8(dir) + "\\plain.txt\\sub'" + way_out +
           " ([Error ",
       true},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring exe = c.unpack_dir.empty() ? make_app(L"app.exe", SettingsRecord())
                                            : make_app(L"app.exe", unpack_into(c.unpack_dir));
    Launch launch;
    launch.set = c.set;
    RunResult r = start(exe, launch);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    if (c.prefix) {
      EXPECT_TRUE(begins_with(r.err, c.line)) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.line);
    }
    EXPECT_EQ(names_in(dir), std::vector<std::wstring>({L"app.exe", L"plain.txt", L"temp"}));
    EXPECT_TRUE(leftovers().empty());
  }
}

// Cache mode in a base of its own: the company's and product's folders are
// made below it, a later start runs from the same folder, the local
// application data is not touched, and the variable moves it elsewhere.
TEST_F(Folders, CacheModeInAGivenBase) {
  Launch launch;
  std::wstring exe = make_cache_app_in_base(L"Folders E2E", 0, &launch);
  const std::wstring product = dir + L"\\base\\cache\\Kaprix Tests\\Folders E2E";
  std::wstring first = run_from(exe, launch);
  EXPECT_EQ(first.rfind(product + L"\\onefile_1.0.0.0_", 0), 0u) << utf8(first);
  EXPECT_EQ(run_from(exe, launch), first);
  EXPECT_EQ(names_in(product).size(), 2u) << "the folder and its lock";
  expect_repeat_start_without_sweep(exe, launch);
  expect_local_app_data_untouched(L"Folders E2E");

  launch.set.push_back(L"KAPRIX_ONEFILE_CACHE_DIR=" + dir + L"\\other");
  std::wstring moved = run_from(exe, launch);
  EXPECT_EQ(moved.rfind(dir + L"\\other\\Kaprix Tests\\Folders E2E\\onefile_1.0.0.0_", 0), 0u)
      << utf8(moved);
  EXPECT_TRUE(leftovers().empty());
}

// The stable folder in a chosen base: "onefile_app" lies below it, beside the
// versioned folder it was swapped in from, and the local application data is
// not touched.
TEST_F(Folders, StableFolderInAGivenBase) {
  Launch launch;
  std::wstring exe =
      make_cache_app_in_base(L"Folders E2E Stable", 2 /* the stable folder */, &launch);
  const std::wstring product = dir + L"\\base\\cache\\Kaprix Tests\\Folders E2E Stable";
  EXPECT_EQ(run_from(exe, launch), product + L"\\onefile_app");
  EXPECT_EQ(run_from(exe, launch), product + L"\\onefile_app");
  expect_repeat_start_without_sweep(exe, launch);
  EXPECT_EQ(file_content(product + L"\\onefile_app\\data\\note.txt"), "a note\n");
  expect_local_app_data_untouched(L"Folders E2E Stable");
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
