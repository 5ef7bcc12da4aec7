// Template expansion as a table, plus the placeholders whose values come from the
// system ({TEMP}, {HOME}, {CACHE_DIR}, {TIME}).
#include <shlobj.h>

#include <string>

#include "base/process_end.h"
#include "base/protocol.h"
#include "base/startup.h"
#include "tests/support/process.h"
#include "tests/support/test_files.h"
#include "tests/unit/stop_seam.h"
#include "unpack/target_spec.h"

namespace {

using namespace kaprix_test;

// Keeps the success flag together with whatever text the output buffer holds afterwards, so a
// failed expansion still shows how far it got ("abc" for "abc{FOO}def").
struct expansion {
  bool ok;
  std::wstring text;
};

// The buffer is static and 8192 units long, while capacity is passed on separately, so a test can
// set a limit as small as 8 or 10 units. Each call overwrites the text of the previous one.
expansion expand(const std::wstring& template_text, size_t capacity = 4096) {
  static wchar_t output[8192];
  bool ok = expand_target_spec(output, template_text.c_str(), capacity);
  return {ok, output};
}

// The value {PID} falls back to when KAPRIX_ONEFILE_PARENT is unset or empty.
std::wstring own_pid() {
  return std::to_wstring(GetCurrentProcessId());
}

// Sets argv[0] for {PROGRAM} for the duration of a test.
struct program_name {
  wchar_t* saved_argv0 = nullptr;
  wchar_t* vector[2];
  wchar_t** saved_argv;
  int saved_argc;
  std::wstring text;
  // Swaps the global argv and argc for a one-entry, null-ended vector that points into this
  // object's own text, so the object must outlive every expansion that reads it. The destructor
  // puts the saved pair back.
  explicit program_name(const std::wstring& name) : text(name) {
    saved_argv = argv;
    saved_argc = argc;
    vector[0] = &text[0];
    vector[1] = nullptr;
    argv = vector;
    argc = 1;
  }
  ~program_name() {
    argv = saved_argv;
    argc = saved_argc;
  }
};

// SetUp clears the parent and start variables, so {PID} falls back to this process's id and the
// first expansion of {TIME} has to set the start value itself.
class TargetSpec : public testing::Test {
 protected:
  SavedVariable parent_{L"KAPRIX_ONEFILE_PARENT"};
  SavedVariable start_{L"KAPRIX_ONEFILE_START"};
  SavedVariable tmp_{L"TMP"};
  SavedVariable temp_{L"TEMP"};
  void SetUp() override {
    SetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", nullptr);
    SetEnvironmentVariableW(L"KAPRIX_ONEFILE_START", nullptr);
  }
};

// Edge cases in the table: an unknown name fails and keeps the text before it, an unclosed brace
// is dropped, a second "{" starts the name over ("{X{PID}" gives only the pid), names match in any
// case, and a lone "}" is kept as it is.
TEST_F(TargetSpec, TableOfTemplates) {
  program_name program(L"C:\\Apps\\Tool.EXE");
  SetEnvironmentVariableW(L"KAPRIX_ONEFILE_START", L"133000000000000000");
  struct expansion_case {
    const wchar_t* template_text;
    bool ok;
    std::wstring expected;
  } cases[] = {
      {L"", true, L""},
      {L"plain\\text", true, L"plain\\text"},
      {L"{FOO}", false, L""},
      {L"abc{FOO}def", false, L"abc"},
      {L"abc{TEMP", true, L"abc"},
      {L"{X{PID}", true, own_pid()},
      {L"{pid}-{Pid}", true, own_pid() + L"-" + own_pid()},
      {L"a}b", true, L"a}b"},
      {L"{PROGRAM}", true, L"C:\\Apps\\Tool.EXE"},
      {L"{PROGRAM_BASE}", true, L"C:\\Apps\\Tool"},
      {L"{PROGRAM_DIR}", true, L"C:\\Apps"},
      {L"{COMPANY}|{PRODUCT}|{VERSION}", true,
       std::wstring(company_name) + L"|" + product_name + L"|" + product_version},
      {L"{TIME}", true, L"133000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.template_text)));
    expansion result = expand(c.template_text);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.text, c.expected);
  }
  // A name of 1024 characters inside braces is refused rather than looked up.
  std::wstring long_name = L"{" + std::wstring(1024, L'N') + L"}";
  EXPECT_FALSE(expand(long_name).ok);
}

// Only a trailing ".exe", in any case, is stripped: ".exe" alone gives an empty base, and
// "tool.exe.bak" stays whole.
TEST_F(TargetSpec, ProgramBaseAndDirEdges) {
  struct base_case {
    const wchar_t* program;
    const wchar_t* base;
  } cases[] = {
      {L"app.exe", L"app"}, {L"APP.EXE", L"APP"}, {L"x.ExE", L"x"},
      {L"ab", L"ab"},       {L".exe", L""},       {L"tool.exe.bak", L"tool.exe.bak"},
  };
  for (const auto& c : cases) {
    program_name program(c.program);
    EXPECT_EQ(expand(L"{PROGRAM_BASE}").text, c.base)
        << testing::PrintToString(std::wstring(c.program));
  }
  // A program name with no backslash has no folder, so {PROGRAM_DIR} fails.
  program_name bare(L"app.exe");
  EXPECT_FALSE(expand(L"{PROGRAM_DIR}").ok);
}

// The parent value is copied as written, so "007" keeps its zeros. A leading space or a trailing
// letter stops the process with exit_code_limit instead of being parsed.
TEST_F(TargetSpec, PidFromTheEnvironment) {
  SetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", L"007");
  EXPECT_EQ(expand(L"{PID}").text, L"007");
  SetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", L"");
  EXPECT_EQ(expand(L"{PID}").text, own_pid());
  SetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", L" 12");
  EXPECT_STOPS_WITH(expand(L"{PID}"), exit_code_limit);
  SetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", L"12x");
  EXPECT_STOPS_WITH(expand(L"{PID}"), exit_code_limit);
}

// Capacity includes the terminator: 9 units fit into 10, while 10 units do not.
TEST_F(TargetSpec, LiteralTextUpToCapacity) {
  std::wstring fits(9, L'a');
  expansion exact = expand(fits, 10);
  EXPECT_TRUE(exact.ok);
  EXPECT_EQ(exact.text, fits);
  EXPECT_FALSE(expand(fits + L"b", 10).ok);
  // A placeholder value that does not fit stops rather than truncates.
  SetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", L"123456");
  // "abcde" and "123456" make 11 units, more than a capacity of 10.
  EXPECT_STOPS_WITH(expand(L"abcde{PID}", 10), exit_code_limit);
}

TEST_F(TargetSpec, TempHasExactlyOneBackslashBeforeTheName) {
  SetEnvironmentVariableW(L"KAPRIX_ONEFILE_PARENT", L"4242");
  SetEnvironmentVariableW(L"KAPRIX_ONEFILE_START", L"1");
  struct temp_case {
    const wchar_t* reported;
    const wchar_t* expected;
  } cases[] = {
      {L"C:\\Some\\Temp\\", L"C:\\Some\\Temp\\onefile_4242_1"},
      {L"C:\\Some\\Temp", L"C:\\Some\\Temp\\onefile_4242_1"},
      {L"C:\\", L"C:\\onefile_4242_1"},
  };
  for (const auto& c : cases) {
    // Both variables are set, so the result does not depend on which of them the system reads
    // first.
    SetEnvironmentVariableW(L"TMP", c.reported);
    SetEnvironmentVariableW(L"TEMP", c.reported);
    EXPECT_EQ(expand(target_spec).text, c.expected)
        << testing::PrintToString(std::wstring(c.reported));
  }
  // A temporary folder that does not fit the room left is no path at all.
  SetEnvironmentVariableW(L"TMP", L"C:\\Some\\Temp");
  // "C:\Some\Temp" is 12 units and cannot fit into a capacity of 8.
  EXPECT_FALSE(expand(L"{TEMP}", 8).ok);
}

TEST_F(TargetSpec, HomeAndCacheDirWithoutTrailingBackslash) {
  wchar_t profile[MAX_PATH];
  wchar_t local[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile), S_OK);
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local),
            S_OK);
  std::wstring home = profile;
  while (!home.empty() && home.back() == L'\\') home.pop_back();
  std::wstring cache = local;
  while (!cache.empty() && cache.back() == L'\\') cache.pop_back();
  EXPECT_EQ(expand(L"{HOME}").text, home);
  EXPECT_EQ(expand(L"{CACHE_DIR}\\{PRODUCT}").text, cache + L"\\" + product_name);
}

// The first expansion writes KAPRIX_ONEFILE_START, a value of 18 or more digits that ends the
// target name. The same name 20 ms later shows the time is taken from the variable, not read
// again.
TEST_F(TargetSpec, TimeIsSetOnceAndReused) {
  expansion first = expand(target_spec);
  ASSERT_TRUE(first.ok);
  wchar_t start[64] = {0};
  ASSERT_GT(GetEnvironmentVariableW(L"KAPRIX_ONEFILE_START", start, 64), 0u);
  std::wstring digits = start;
  EXPECT_GE(digits.size(), 18u);
  EXPECT_EQ(digits.find_first_not_of(L"0123456789"), std::wstring::npos);
  EXPECT_EQ(first.text.substr(first.text.size() - digits.size()), digits);
  Sleep(20);
  EXPECT_EQ(expand(target_spec).text, first.text);
}

}  // namespace
