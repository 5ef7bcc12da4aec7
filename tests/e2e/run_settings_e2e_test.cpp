// What the packer stores for the application's process beside its command line,
// as the application sees it: variables set and removed for it, with the
// folder it runs from and the executable's folder put into them, and the
// folder it works in. For both entries (a main library, run by a second
// instance of the launcher or in cache mode by the launcher itself, and a
// program, started by the launcher) in both modes.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "e2e_common.h"
#include "launcher_resource.h"

using namespace kaprix_test;
using namespace kaprix_e2e;

namespace {

class RunSettings : public LauncherTest {
 protected:
  void TearDown() override {
    if (!company.empty()) {
      EXPECT_TRUE(remove_tree(company));
    }
    LauncherTest::TearDown();
  }

  // Cache-mode launchers keep their folders under a company folder of these
  // tests, removed at the start and the end.
  std::wstring company;
};

struct entry_kind_case {
  const char* what;
  unsigned entry_kind;
  unsigned mode;
  const wchar_t* main;  // in bin\apps
};

const entry_kind_case entries[] = {
    {"library, temp mode", 0, 0, L"app_echo.dll"},
    {"library, cache mode", 0, 1, L"app_echo.dll"},
    {"program, temp mode", 1, 0, L"prog_echo_gui.exe"},
    {"program, cache mode", 1, 1, L"prog_echo_gui.exe"},
};

// Stored variables set, replace, remove and leave alone what the caller's
// environment holds, their placeholders expanded; the working folder is the
// caller's, the application's or the executable's. Cleanup and the launcher's
// own variables are as without them.
TEST_F(RunSettings, VariablesAndWorkingFolderAsTheApplicationSeesThem) {
  wchar_t local[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, local), S_OK);
  company = std::wstring(local) + L"\\Kaprix Run Settings";
  ASSERT_TRUE(remove_tree(company));
  // The executable in a folder whose long form differs from its short one.
  const std::wstring exe_dir = dir + L"\\with blank \x00E9";
  ASSERT_TRUE(CreateDirectoryW(exe_dir.c_str(), NULL));
  const std::wstring caller_dir = dir + L"\\caller";
  ASSERT_TRUE(CreateDirectoryW(caller_dir.c_str(), NULL));
  const std::wstring temp_launcher = base_launcher();
  const std::wstring cache_launcher = helper_program(L"e2e_cache_launcher.exe");

  const std::vector<std::wstring> variables = {
      L"KX_APP={APP_DIR}\\lib",     L"KX_EXE={EXE_DIR}",           L"KX_BRACE={{x}", L"KX_GONE=",
      L"KX_REPLACED=stored \x00E9", L"KX_BOTH={EXE_DIR};{APP_DIR}"};
  const struct {
    const char* what;
    std::vector<std::wstring> variables;
    unsigned working_folder;
  } settings_cases[] = {
      {"variables, the caller's folder", variables, 0},
      {"no variables, the application's folder", {}, 1},
      {"variables, the executable's folder", variables, 2},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.what);
    for (const auto& s : settings_cases) {
      SCOPED_TRACE(s.what);
      SettingsRecord settings;
      settings.mode = e.mode;
      settings.entry_kind = e.entry_kind;
      settings.company = L"Kaprix Run Settings";
      settings.product = L"Run Settings E2E";
      settings.variables = s.variables;
      settings.working_folder = s.working_folder;
      base = e.mode == 0 ? temp_launcher : cache_launcher;
      std::wstring exe = exe_dir + L"\\app.exe";
      std::string error;
      ASSERT_TRUE(make_launcher_with_settings(
          base, exe, payload_of({{e.main, read_or_fail(app_path(e.main))}, {L"lib\\x.txt", "x"}}),
          settings_record_bytes(settings), &error))
          << error;

      Launch l;
      l.args = {L"--cwd",         L"--env=KX_APP",      L"--env=KX_EXE",  L"--env=KX_BRACE",
                L"--env=KX_GONE", L"--env=KX_REPLACED", L"--env=KX_BOTH", L"--env=KX_UNTOUCHED"};
      l.cwd = caller_dir;
      l.set = {L"KX_GONE=from the caller", L"KX_REPLACED=from the caller",
               L"KX_UNTOUCHED=from the caller"};
      RunResult r = start(exe, l);
      EXPECT_EQ(r.exit_code, 0u);
      EXPECT_EQ(r.err, "");
      const std::string app = field(r.out, "DLL_DIRECTORY");
      if (e.mode == 0) {
        EXPECT_NE(app.find("\\onefile_" + std::to_string(r.process_id) + "_"), std::string::npos)
            << app;
      } else {
        EXPECT_EQ(app.find(utf8(company) + "\\Run Settings E2E\\onefile_1.0.0.0_"), 0u) << app;
      }
      const std::string exe_folder = utf8(exe_dir);
      if (s.variables.empty()) {
        EXPECT_EQ(field(r.out, "KX_APP"), "<unset>");
        EXPECT_EQ(field(r.out, "KX_GONE"), "from the caller");
        EXPECT_EQ(field(r.out, "KX_REPLACED"), "from the caller");
      } else {
        EXPECT_EQ(field(r.out, "KX_APP"), app + "\\lib");
        EXPECT_EQ(field(r.out, "KX_EXE"), exe_folder);
        EXPECT_EQ(field(r.out, "KX_BRACE"), "{x}");
        EXPECT_EQ(field(r.out, "KX_GONE"), "<unset>");
        EXPECT_EQ(field(r.out, "KX_REPLACED"), "stored \xC3\xA9");
        EXPECT_EQ(field(r.out, "KX_BOTH"), exe_folder + ";" + app);
      }
      EXPECT_EQ(field(r.out, "KX_UNTOUCHED"), "from the caller");
      const std::string folders[] = {utf8(caller_dir), app, exe_folder};
      EXPECT_EQ(field(r.out, "CWD"), folders[s.working_folder]);
      // The launcher's own variables as without stored ones.
      EXPECT_EQ(field(r.out, "KAPRIX_ONEFILE_DIRECTORY"), utf8(short_path(exe_dir)));
      EXPECT_EQ(field(r.out, "KAPRIX_ORIGINAL_ARGV0"), utf8(exe));
      // A temp-mode folder is deleted, whichever process worked in it.
      EXPECT_TRUE(leftovers().empty());
    }
  }
}

}  // namespace
