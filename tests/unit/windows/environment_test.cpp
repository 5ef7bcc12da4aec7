// Environment operations: empty reads as absent, the longest value reads back
// whole, names stop at 39 characters.
#include <string>

#include "base/process_end.h"
#include "base/system/environment.h"
#include "tests/support/process.h"
#include "tests/support/test_files.h"
#include "tests/unit/stop_seam.h"

namespace {

using namespace kaprix_test;

TEST(Environment, SetReadUnsetAndEmptyReadsAsAbsent) {
  SavedVariable saved(L"KAPRIX_TEST_VALUE");
  set_environment_variable("KAPRIX_TEST_VALUE", L"some value");
  wchar_t* value = read_environment_variable("KAPRIX_TEST_VALUE");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, L"some value");
  set_environment_variable("KAPRIX_TEST_VALUE", L"");
  EXPECT_EQ(read_environment_variable("KAPRIX_TEST_VALUE"), nullptr);
  unset_environment_variable("KAPRIX_TEST_VALUE");
  EXPECT_EQ(read_environment_variable("KAPRIX_TEST_VALUE"), nullptr);
}

TEST(Environment, LongestValueReadsBackWhole) {
  SavedVariable saved(L"KAPRIX_TEST_LONG");
  // Windows keeps values of up to 32,767 units, Wine one fewer: the longest value
  // both keep must come back whole.
  std::wstring longest(32766, L'v');
  longest[0] = L'a';
  longest[32765] = L'z';
  ASSERT_TRUE(SetEnvironmentVariableW(L"KAPRIX_TEST_LONG", longest.c_str()));
  wchar_t* value = read_environment_variable("KAPRIX_TEST_LONG");
  ASSERT_NE(value, nullptr);
  std::wstring got(value);
  EXPECT_EQ(got.size(), longest.size());
  EXPECT_TRUE(got == longest);  // not printed: 32,766 units
}

TEST(Environment, NamesStopAt39Characters) {
  std::string name39 = "KAPRIX_" + std::string(32, 'N');
  ASSERT_EQ(name39.size(), 39u);
  std::wstring wide39(name39.begin(), name39.end());
  SavedVariable saved(wide39.c_str());
  set_environment_variable(name39.c_str(), L"ok");
  wchar_t* value = read_environment_variable(name39.c_str());
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, L"ok");
  std::string name40 = name39 + "X";
  EXPECT_STOPS_WITH(read_environment_variable(name40.c_str()), exit_code_limit);
  EXPECT_STOPS_WITH(set_environment_variable(name40.c_str(), L"x"), exit_code_limit);
  EXPECT_STOPS_WITH(unset_environment_variable(name40.c_str()), exit_code_limit);
}

}  // namespace
