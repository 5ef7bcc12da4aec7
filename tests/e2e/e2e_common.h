// Shared ground of the launcher end-to-end tests: the base launcher and the
// test main libraries, payloads from lists of files, a fixture that gives
// every test a private folder and TEMP, starts a launcher copy there with an
// exact command line and environment, and reads back what app_echo printed.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "app_output.h"
#include "payload_build.h"
#include "process.h"
#include "test_files.h"

namespace kaprix_e2e {

std::wstring base_launcher();
// A helper DLL from bin\apps, or a helper program beside the tests.
std::wstring app_path(const wchar_t* name);
std::wstring helper_program(const wchar_t* name);

// The path's short (8.3) form as the system gives it, or the path itself.
std::wstring short_path(const std::wstring& path);

// The unix path of a Windows path under Wine; "" elsewhere.
std::string unix_path(const std::wstring& path);

// A unix symbolic link made from inside Wine: Wine's CreateSymbolicLinkW makes
// nothing, but it starts unix programs, and such a link then shows as a
// reparse point. False when not under Wine or when the link did not appear.
bool make_unix_link(const std::wstring& link, const std::wstring& target);

// No Win32 call removes a unix link to a folder under Wine.
bool remove_unix_link(const std::wstring& link);

// True while some process holds the lock file open (it cannot be opened
// without sharing).
bool holds_lock(const std::wstring& lock);

// Waits up to ms milliseconds until someone holds lock (a run from its folder
// has begun).
bool wait_until_held(const std::wstring& lock, DWORD ms);

// The user's local application data folder as the shell gives it; "" when it
// cannot be had.
std::wstring local_app_data();

// The cache-mode folder a payload gets: its fingerprint is the SHA-256 that
// ends 10 bytes before the payload's end; the folder name carries its first 8
// bytes.
std::wstring folder_name(const std::string& payload, const std::wstring& version = L"1.0.0.0");

std::vector<std::wstring> sorted(std::vector<std::wstring> names);

// Whole file; a failed read fails the test and gives "".
std::string read_or_fail(const std::wstring& path);

using File = kaprix_test::MemoryFile;

// A real payload from the project's writer when it is built (compressed,
// first name in a frame of its own), otherwise one raw frame.
std::string payload_of(const std::vector<File>& files);

// Value of "NAME=[value]" in app_echo's output; "<unset>" for "NAME unset",
// "<none>" when neither line is there.
std::string field(const std::string& out, const std::string& name);

// Shared with the fault tests and the campaign (tests/support/app_output.h).
using kaprix_test::file_line;
using kaprix_test::lines_starting;
using kaprix_test::system_text;

// The lines app_echo --list prints for FILES, sorted; and the lines a run
// printed, sorted, the cache folder's completion record left out.
std::vector<std::string> listing_of(const std::vector<File>& files);
std::vector<std::string> files_listed(const kaprix_test::RunResult& r);

// app_echo's argument lines "[arg]" for ARGS, after its "argc=N" line.
std::string echoed_arguments(const std::vector<std::wstring>& args);

// Command lines and how the application must see them: a line after the
// first token ("app.exe"), and the arguments after the first. Lists quoted as
// the launcher quotes, then lines written by hand.
struct argument_case {
  const char* what;
  std::wstring line;
  std::vector<std::wstring> expect;
};
const std::vector<argument_case>& argument_cases();

// How one launcher start differs from the plain one.
struct Launch {
  std::vector<std::wstring> args;  // after the first argument
  std::wstring argv0;              // first argument; empty: the executable's path
  bool exact_line = false;         // use `command_line` as it stands
  std::wstring command_line;
  std::wstring cwd;                 // empty: inherited
  std::vector<std::wstring> set;    // NAME=VALUE, applied after TEMP/TMP
  std::vector<std::wstring> unset;  // names removed after that
  bool no_std_handles = false;
  bool leave_descendants = false;  // no job: what it starts may outlive it
  bool pipe_stdin = false;         // give stdin_data through a pipe (else the NUL device)
  std::string stdin_data;
  DWORD timeout_ms = 60000;
  void (*before_resume)(DWORD process_id, void* context) = nullptr;
  void* before_resume_context = nullptr;
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The launcher the copies are made from.
  std::wstring base = base_launcher();

  // A launcher copy named NAME in this test's folder carrying PAYLOAD.
  std::wstring make(const std::string& payload, const std::wstring& name = L"app.exe");
  std::wstring make_at(const std::string& payload, const std::wstring& exe);
  // The same with a settings record (RCDATA 28) of these bytes.
  std::wstring make_with_settings(const std::string& payload, const std::string& settings,
                                  const std::wstring& name = L"app.exe");

  // Starts EXE in an environment whose TEMP and TMP are this test's
  // folder and which holds none of the launcher's four variables.
  kaprix_test::RunResult start(const std::wstring& exe, const Launch& launch);
  kaprix_test::RunResult run(const std::wstring& exe, const std::vector<std::wstring>& args,
                             const std::wstring& argv0 = L"", bool no_std_handles = false,
                             const std::wstring& cwd = L"");

  // Names of everything left in this test's TEMP (relative, sorted).
  std::vector<std::wstring> leftovers();

  std::wstring dir;
  std::wstring temp;
};

// Tests of launchers that keep their application under the user's local
// application data, in a company folder of the test's own (tests run side by
// side must not share one): use_company removes it, and so does the end of the
// test.
class KeptFolderTest : public LauncherTest {
 protected:
  void use_company(const std::wstring& company_name, const std::wstring& product_name);
  void TearDown() override;

  std::wstring company;  // its folder
  std::wstring product;  // the product's folder in it
  std::wstring stable;   // the product's stable folder
};

}  // namespace kaprix_e2e
