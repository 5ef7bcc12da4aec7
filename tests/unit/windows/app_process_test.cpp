// The stored variables and working folder as the launcher applies them to its
// own process: set, replaced and removed in order with their placeholders
// expanded, the folder chosen, and an expansion that no variable can hold
// stopped rather than cut.
#include <windows.h>

#include <string>
#include <vector>

#include "base/process_end.h"
#include "base/startup.h"
#include "exec/app_process.h"
#include "payload/format.h"
#include "tests/support/process.h"
#include "tests/unit/stop_seam.h"

namespace {

using namespace kaprix_test;

std::wstring variable(const wchar_t* name) {
  static wchar_t value[32768];
  DWORD n = GetEnvironmentVariableW(name, value, 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return L"<unset>";
  return std::wstring(value, n);
}

// The settings as the record gives them: the texts one after the other, each
// closed by its zero unit. Put back as a launcher without settings has them.
struct stored_settings {
  std::wstring joined;
  stored_settings(const std::vector<std::wstring>& texts, unsigned folder) {
    for (const std::wstring& t : texts) joined += t + L'\0';
    stored_variables = joined.c_str();
    stored_variable_count = static_cast<unsigned>(texts.size());
    stored_working_folder = folder;
  }
  ~stored_settings() {
    stored_variables = L"";
    stored_variable_count = 0;
    stored_working_folder = 0;
  }
};

const wchar_t app_dir[] = L"C:\\users\\\x00E9 a\\Temp\\onefile_7_9";

TEST(AppProcess, VariablesAreSetReplacedAndRemovedInOrder) {
  SavedVariable a(L"KX_UNIT_A"), b(L"KX_UNIT_B"), gone(L"KX_UNIT_GONE"), never(L"KX_UNIT_NEVER");
  SetEnvironmentVariableW(L"KX_UNIT_B", L"the caller's");
  SetEnvironmentVariableW(L"KX_UNIT_GONE", L"there");
  SetEnvironmentVariableW(L"KX_UNIT_NEVER", nullptr);
  stored_settings settings({L"KX_UNIT_A={APP_DIR}\\x;{EXE_DIR}", L"KX_UNIT_B=first",
                            L"KX_UNIT_B={{b}=", L"KX_UNIT_GONE=", L"KX_UNIT_NEVER="},
                           settings_working_folder_caller);
  EXPECT_EQ(prepare_application_process(app_dir), nullptr) << "the caller's folder is kept";
  const std::wstring exe_dir = executable_folder();
  EXPECT_EQ(variable(L"KX_UNIT_A"), std::wstring(app_dir) + L"\\x;" + exe_dir);
  EXPECT_EQ(variable(L"KX_UNIT_B"), L"{b}=");
  EXPECT_EQ(variable(L"KX_UNIT_GONE"), L"<unset>");
  EXPECT_EQ(variable(L"KX_UNIT_NEVER"), L"<unset>");
}

TEST(AppProcess, TheWorkingFolderIsTheOneChosen) {
  // The executable's folder: this test's, long and without a backslash at its end.
  wchar_t module[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH * 4);
  ASSERT_TRUE(n > 0 && n < MAX_PATH * 4);
  std::wstring own(module, n);
  own.resize(own.rfind(L'\\'));
  wchar_t long_form[MAX_PATH * 4];
  n = GetLongPathNameW(own.c_str(), long_form, MAX_PATH * 4);
  ASSERT_TRUE(n > 0 && n < MAX_PATH * 4);
  EXPECT_EQ(std::wstring(executable_folder()), std::wstring(long_form, n));

  const struct {
    unsigned folder;
    const wchar_t* expected;
  } cases[] = {
      {settings_working_folder_caller, nullptr},
      {settings_working_folder_app, app_dir},
      {settings_working_folder_exe, executable_folder()},
  };
  for (const auto& c : cases) {
    stored_settings settings({}, c.folder);
    const wchar_t* folder = prepare_application_process(app_dir);
    if (c.expected == nullptr) {
      EXPECT_EQ(folder, nullptr) << c.folder;
    } else {
      ASSERT_NE(folder, nullptr) << c.folder;
      EXPECT_STREQ(folder, c.expected) << c.folder;
    }
  }
}

TEST(AppProcess, AnExpansionNoVariableHoldsStops) {
  SavedVariable saved(L"KX_UNIT_LONG");
  // Fits as stored; with the folder put in it passes the longest value.
  stored_settings settings({L"KX_UNIT_LONG={APP_DIR}" + std::wstring(32760, L'v')},
                           settings_working_folder_caller);
  EXPECT_STOPS_WITH(prepare_application_process(app_dir), exit_code_limit);
}

}  // namespace
