// Role selection as a table of KAPRIX_ONEFILE_PARENT values: the role chosen and
// what is left of the two inherited variables.
#include <string>

#include "base/process_end.h"
#include "base/protocol.h"
#include "launcher/role.h"
#include "tests/support/process.h"
#include "tests/support/test_files.h"
#include "tests/unit/stop_seam.h"

namespace {

using namespace kaprix_test;

class Role : public testing::Test {
 protected:
  SavedVariable parent_{L"KAPRIX_ONEFILE_PARENT"};
  SavedVariable start_{L"KAPRIX_ONEFILE_START"};
  std::wstring folder_;
  void SetUp() override {
    folder_ = make_temp_dir(L"kaprix_unit_role");
  }
  void TearDown() override {
    remove_tree(folder_);
  }

  struct outcome {
    bool child;
    bool parent_left;
    bool start_left;
  };
  // value null: variable absent.
  static outcome select_with(const wchar_t* value) {
    SetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", value);
    SetEnvironmentVariableW(L"KAPRIX_ONEFILE_START", L"133");
    bool child = select_role();
    wchar_t buffer[64];
    bool parent_left = GetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", buffer, 64) > 0 ||
                       GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    bool start_left = GetEnvironmentVariableW(L"KAPRIX_ONEFILE_START", buffer, 64) > 0;
    return {child, parent_left, start_left};
  }
};

TEST_F(Role, ValuesThatFailVerification) {
  // Another executable's live process: a copy of this binary stored elsewhere.
  std::wstring copy = folder_ + L"\\copy_of_tests.exe";
  ASSERT_TRUE(CopyFileW(module_path().c_str(), copy.c_str(), FALSE));
  PROCESS_INFORMATION other = start_sleeper(copy, 30000);
  ASSERT_NE(other.hProcess, nullptr);
  // A process that has ended.
  PROCESS_INFORMATION ended = start_sleeper(module_path(), 0);
  WaitForSingleObject(ended.hProcess, 10000);
  std::wstring other_id = std::to_wstring(other.dwProcessId);
  std::wstring ended_id = std::to_wstring(ended.dwProcessId);
  struct role_case {
    const wchar_t* value;
  } cases[] = {
      {L"12x"}, {L"99999999999"}, {L"abc"}, {L"4294967296"}, {other_id.c_str()}, {ended_id.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.value)));
    outcome result = select_with(c.value);
    EXPECT_FALSE(result.child);
    EXPECT_FALSE(result.parent_left);
    EXPECT_FALSE(result.start_left);
  }
  CloseHandle(ended.hProcess);
  CloseHandle(ended.hThread);
  end_sleeper(other);
}

TEST_F(Role, AbsentOrEmptyKeepsAnInheritedStartTime) {
  for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L""}) {
    outcome result = select_with(value);
    EXPECT_FALSE(result.child);
    EXPECT_TRUE(result.start_left);
  }
}

TEST_F(Role, LiveProcessOfThisExecutableMakesAChild) {
  // This very process runs this executable.
  std::wstring own_id = std::to_wstring(GetCurrentProcessId());
  outcome self = select_with(own_id.c_str());
  EXPECT_TRUE(self.child);
  EXPECT_TRUE(self.parent_left);
  EXPECT_TRUE(self.start_left);
  // wcstoul accepts leading blanks and a sign; the id still names this process.
  std::wstring padded = L"  +" + own_id;
  EXPECT_TRUE(select_with(padded.c_str()).child);
}

TEST_F(Role, SameFileStartedThroughAnotherSpelling) {
  std::wstring exe = module_path();
  // Other letter case of the whole path.
  std::wstring upper = exe;
  for (auto& unit : upper) unit = static_cast<wchar_t>(towupper(unit));
  // The 8.3 form of its folder, where the volume keeps short names.
  wchar_t short_path[4096];
  DWORD length = GetShortPathNameW(exe.c_str(), short_path, 4096);
  std::wstring spellings[] = {upper, length > 0 ? std::wstring(short_path) : exe};
  for (const auto& spelling : spellings) {
    SCOPED_TRACE(testing::PrintToString(spelling));
    PROCESS_INFORMATION sleeper = start_sleeper(spelling, 30000);
    ASSERT_NE(sleeper.hProcess, nullptr);
    std::wstring id = std::to_wstring(sleeper.dwProcessId);
    EXPECT_TRUE(select_with(id.c_str()).child);
    end_sleeper(sleeper);
  }
}

TEST_F(Role, CanonicalAndShortForms) {
  std::wstring file = folder_ + L"\\A Long Folder Name\\file name.txt";
  CreateDirectoryW((folder_ + L"\\A Long Folder Name").c_str(), nullptr);
  std::string write_error;
  ASSERT_TRUE(write_file(file, "x", &write_error)) << write_error;
  wchar_t path[4097];
  wcscpy(path, (L"\\\\?\\" + file).c_str());
  canonicalize_path(path, 4097);
  EXPECT_EQ(std::wstring(path).find(L"\\\\?\\"), std::wstring::npos);
  EXPECT_EQ(_wcsicmp(path, file.c_str()), 0);
  shorten_directory_part(path, 4097);
  // The last component keeps its long name.
  std::wstring shortened = path;
  EXPECT_EQ(shortened.substr(shortened.size() - 14), L"\\file name.txt");
  // A file that cannot be opened is a limit.
  wcscpy(path, (folder_ + L"\\missing.txt").c_str());
  EXPECT_STOPS_WITH(canonicalize_path(path, 4097), exit_code_limit);
  // A final path that does not fit the capacity is a limit too.
  wcscpy(path, file.c_str());
  EXPECT_STOPS_WITH(canonicalize_path(path, file.size()), exit_code_limit);
}

TEST_F(Role, ShortFormsAgreeWithTheSystem) {
  // Each folder name inside a folder with a long name, the file's own name kept:
  // the launcher asks only about names that are not their own short form, and
  // must still give what GetShortPathNameW gives.
  const wchar_t* names[] = {L"plain",     L"UPPER",      L"eight888",      L"ninechars",
                            L"a.b",       L"name.ext",   L"name.exte",     L"two.dots.x",
                            L".hidden",   L"with space", L"plus+sign",     L"semi;colon",
                            L"brack[et]", L"tilde~1",    L"\u00e9t\u00e9", L"A Long Folder Name"};
  std::wstring outer = folder_ + L"\\Outer Long Name";
  ASSERT_TRUE(CreateDirectoryW(outer.c_str(), nullptr));
  for (const wchar_t* name : names) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    std::wstring inner = outer + L"\\" + name;
    ASSERT_TRUE(CreateDirectoryW(inner.c_str(), nullptr));
    std::wstring deeper = inner + L"\\sub folder";
    ASSERT_TRUE(CreateDirectoryW(deeper.c_str(), nullptr));
    for (const std::wstring& directory : {std::wstring(inner), deeper}) {
      wchar_t expected[4097];
      DWORD length = GetShortPathNameW(directory.c_str(), expected, 4097);
      ASSERT_GT(length, 0u);
      ASSERT_LT(length, 4097u);
      wchar_t path[4097];
      wcscpy(path, (directory + L"\\file name.txt").c_str());
      shorten_directory_part(path, 4097);
      EXPECT_EQ(std::wstring(path), std::wstring(expected) + L"\\file name.txt");
    }
  }
  // A folder that is not there: the system gives nothing, and the path stays
  // as it was.
  wchar_t path[4097];
  std::wstring missing = outer + L"\\Not There\\app.exe";
  wcscpy(path, missing.c_str());
  shorten_directory_part(path, 4097);
  EXPECT_EQ(std::wstring(path), missing);
}

TEST_F(Role, ShortFormThatDoesNotFitStops) {
  // A short form that does not fit is a limit, never a cut path. Under Wine a
  // folder named "+" gets the longer short name "_~~~~2VE", and six of them
  // outgrow what the names above them lose; a volume without short names
  // gives nothing longer, and then there is nothing to try.
  std::wstring growing = folder_;
  for (int i = 0; i < 6; i++) {
    growing += L"\\+";
    ASSERT_TRUE(CreateDirectoryW(growing.c_str(), nullptr));
  }
  wchar_t grown[4097];
  DWORD grown_length = GetShortPathNameW(growing.c_str(), grown, 4097);
  ASSERT_GT(grown_length, 0u);
  if (grown_length <= growing.size()) {
    GTEST_SKIP() << "this volume's short names are not longer than the long ones";
  }
  std::wstring tight = growing + L"\\f";
  wchar_t path[4097];
  wcscpy(path, tight.c_str());
  EXPECT_STOPS_WITH(shorten_directory_part(path, tight.size() + 1), exit_code_limit);
}

}  // namespace
