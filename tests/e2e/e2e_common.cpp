// Shared ground of the launcher end-to-end tests; see e2e_common.h.
#include "e2e_common.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdio>

#include "launcher_resource.h"
#include "payload_build.h"
#include "raw_payload.h"

using namespace kaprix_test;

namespace kaprix_e2e {

// Builds its path from module_directory(), so the test binary, its helper programs and the apps
// folder must sit in the same directory.
std::wstring base_launcher() {
  return module_directory() + L"\\e2e_base_launcher.exe";
}
std::wstring app_path(const wchar_t* name) {
  return module_directory() + L"\\apps\\" + name;
}
std::wstring helper_program(const wchar_t* name) {
  return module_directory() + L"\\" + name;
}

// GetShortPathNameW returns 0 on failure, or the needed size when the buffer is too small; in
// either case the original path comes back unchanged.
std::wstring short_path(const std::wstring& path) {
  wchar_t text[MAX_PATH * 4];
  DWORD n = GetShortPathNameW(path.c_str(), text, MAX_PATH * 4);
  return n > 0 && n < MAX_PATH * 4 ? std::wstring(text, n) : path;
}

// Looks up wine_get_unix_file_name in kernel32 at run time; when that export is absent or the call
// fails, the result is an empty string, which the link helpers treat as failure.
std::string unix_path(const std::wstring& path) {
  typedef char*(CDECL * unix_name_function)(const wchar_t*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  unix_name_function unix_name = reinterpret_cast<unix_name_function>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  char* text = unix_name != NULL ? unix_name(path.c_str()) : NULL;
  if (text == NULL) return "";
  std::string result = text;
  // The text returned by the Wine call is freed from the process heap after being copied.
  HeapFree(GetProcessHeap(), 0, text);
  return result;
}

// Runs a unix program (Wine starts them; it cannot wait for them), then
// waits until PATH is a link (made) or gone (removed).
static bool run_unix(const std::wstring& program, std::wstring line, const std::wstring& path,
                     bool link) {
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(program.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Polls up to 100 times at 50 ms, about five seconds, because the unix program finishes on its
  // own schedule.
  for (int i = 0; i < 100; i++) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    bool is_link =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    // When making a link it waits for a reparse point to appear; when removing, it waits until the
    // attributes can no longer be read.
    if (link ? is_link : attributes == INVALID_FILE_ATTRIBUTES) return true;
    Sleep(50);
  }
  return false;
}

// Both paths are translated before anything runs, so an untranslatable path returns false without
// starting ln; the call runs ln -s with the target first and the link second.
bool make_unix_link(const std::wstring& link, const std::wstring& target) {
  std::string link_unix = unix_path(link), target_unix = unix_path(target);
  if (link_unix.empty() || target_unix.empty()) return false;
  return run_unix(L"Z:\\bin\\ln",
                  L"/bin/ln -s " + quote_argument(from_utf8(target_unix)) + L" " +
                      quote_argument(from_utf8(link_unix)),
                  link, true);
}

bool remove_unix_link(const std::wstring& link) {
  std::string link_unix = unix_path(link);
  if (link_unix.empty()) return false;
  return run_unix(L"Z:\\bin\\rm", L"/bin/rm " + quote_argument(from_utf8(link_unix)), link, false);
}

bool holds_lock(const std::wstring& lock) {
  // Share mode 0 asks for exclusive access: success means no one else has the file open, so the
  // handle is closed and false returned.
  HANDLE h = CreateFileW(lock.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  // Only a sharing violation counts as held; a missing file or any other error gives false.
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

std::wstring local_app_data() {
  wchar_t path[MAX_PATH];
  if (SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, path) != S_OK)
    return L"";
  return path;
}

// Takes the 8 bytes that start 42 bytes before the payload's end and writes them as 16 lowercase
// hex digits; e.g. for a 100-byte payload it reads bytes 58 to 65. The payload must be at least 42
// bytes long.
std::wstring folder_name(const std::string& payload, const std::wstring& version) {
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring name = L"onefile_" + version + L"_";
  size_t digest = payload.size() - 10 - 32;
  for (size_t i = 0; i < 8; i++) {
    unsigned char b = static_cast<unsigned char>(payload[digest + i]);
    name += digits[b >> 4];
    name += digits[b & 15];
  }
  return name;
}

std::vector<std::wstring> sorted(std::vector<std::wstring> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Checks once every 50 ms until ms is used up: ms = 120 gives checks at 0, 50 and 100, while ms =
// 0 never checks and returns false.
bool wait_until_held(const std::wstring& lock, DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 50) {
    if (holds_lock(lock)) return true;
    Sleep(50);
  }
  return false;
}

// A read failure is recorded as a non-fatal test failure with its message, and the test goes on
// with whatever bytes were returned.
std::string read_or_fail(const std::wstring& path) {
  std::string bytes, error;
  EXPECT_TRUE(read_file(path, &bytes, &error)) << error;
  return bytes;
}

std::string payload_of(const std::vector<File>& files) {
  std::string payload, error;
  EXPECT_TRUE(build_payload(files, PayloadBuildOptions(), &payload, &error)) << error;
  return payload;
}

// Sorted so that comparing with the launched program's FILE lines does not depend on the order
// files were written.
std::vector<std::string> listing_of(const std::vector<File>& files) {
  std::vector<std::string> lines;
  for (const File& f : files) lines.push_back(file_line(utf8(f.name), f.content));
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> files_listed(const RunResult& r) {
  std::vector<std::string> lines;
  // find() != 0 drops only a line that starts with the .kaprix-complete entry; other FILE lines
  // are kept in output order.
  for (const std::string& line : lines_starting(r.out, "FILE=["))
    if (line.find("FILE=[.kaprix-complete]") != 0) lines.push_back(line);
  return lines;
}

std::string field(const std::string& out, const std::string& name) {
  size_t at = out.find("\n" + name + "=[");
  if (at == std::string::npos)
    return out.find("\n" + name + " unset\n") != std::string::npos ? "<unset>" : "<none>";
  at += name.size() + 3;
  size_t end = out.find("]\n", at);
  return end == std::string::npos ? "<none>" : out.substr(at, end - at);
}

// Produces the expected echo text, e.g. {"a", "b"} gives "argc=2\n[a]\n[b]\n".
std::string echoed_arguments(const std::vector<std::wstring>& args) {
  std::string text = "argc=" + std::to_string(args.size()) + "\n";
  for (const std::wstring& a : args) text += "[" + utf8(a) + "]\n";
  return text;
}

// Each test gets its own fresh directory plus a temp folder that start() passes as TEMP and TMP,
// so leftovers() sees only this test's files.
void LauncherTest::SetUp() {
  dir = make_temp_dir(L"kaprix_e2e");
  ASSERT_FALSE(dir.empty());
  temp = dir + L"\\temp";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), NULL));
}

void LauncherTest::TearDown() {
  EXPECT_TRUE(remove_tree(dir));
}

// Clears the company folder first so that files from an earlier run cannot affect the test.
void KeptFolderTest::use_company(const std::wstring& company_name,
                                 const std::wstring& product_name) {
  ASSERT_FALSE(local_app_data().empty());
  company = local_app_data() + L"\\" + company_name;
  product = company + L"\\" + product_name;
  stable = product + L"\\onefile_app";
  ASSERT_TRUE(remove_tree(company));
}

void KeptFolderTest::TearDown() {
  // company is empty unless use_company ran, so tests that never chose a company remove nothing
  // under local app data.
  if (!company.empty()) {
    EXPECT_TRUE(remove_tree(company));
  }
  LauncherTest::TearDown();
}

std::wstring LauncherTest::make(const std::string& payload, const std::wstring& name) {
  return make_at(payload, dir + L"\\" + name);
}

std::wstring LauncherTest::make_at(const std::string& payload, const std::wstring& exe) {
  std::string error;
  // EXPECT rather than ASSERT, so the path is returned even when building fails and the following
  // run reports the problem.
  EXPECT_TRUE(make_launcher_with_payload(base, exe, payload, &error)) << error;
  return exe;
}

std::wstring LauncherTest::make_with_settings(const std::string& payload,
                                              const std::string& settings,
                                              const std::wstring& name) {
  std::wstring exe = dir + L"\\" + name;
  std::string error;
  EXPECT_TRUE(make_launcher_with_settings(base, exe, payload, settings, &error)) << error;
  return exe;
}

RunResult LauncherTest::start(const std::wstring& exe, const Launch& launch) {
  RunOptions o;
  o.application = exe;
  // exact_line passes the command line untouched; otherwise argv0 defaults to the executable path
  // and everything is quoted by build_command_line.
  if (launch.exact_line) {
    o.command_line = launch.command_line;
  } else {
    std::vector<std::wstring> all = {launch.argv0.empty() ? exe : launch.argv0};
    all.insert(all.end(), launch.args.begin(), launch.args.end());
    o.command_line = build_command_line(all);
  }
  std::vector<std::wstring> set = {L"TEMP=" + temp, L"TMP=" + temp};
  set.insert(set.end(), launch.set.begin(), launch.set.end());
  o.use_environment = true;
  o.environment = environment_with_changes(
      set, {L"KAPRIX_ONEFILE_PARENT", L"KAPRIX_ONEFILE_START", L"KAPRIX_ONEFILE_DIRECTORY",
            L"KAPRIX_ONEFILE_EXECUTABLE", L"KAPRIX_ORIGINAL_ARGV0"});
  // Names in launch.unset are removed last, so they win over anything the test also put in
  // launch.set.
  for (const std::wstring& name : launch.unset) env_unset(&o.environment, name);
  o.current_directory = launch.cwd;
  o.no_std_handles = launch.no_std_handles;
  o.leave_descendants = launch.leave_descendants;
  if (launch.pipe_stdin) {
    o.stdin_mode = kaprix_test::stdin_bytes;
    o.stdin_data = launch.stdin_data;
  }
  o.timeout_ms = launch.timeout_ms;
  o.before_resume = launch.before_resume;
  o.before_resume_context = launch.before_resume_context;
  RunResult r;
  // Both checks are non-fatal: a failed or timed-out run still returns its result for the caller
  // to inspect.
  EXPECT_TRUE(run_process(o, &r)) << r.error;
  EXPECT_FALSE(r.timed_out);
  return r;
}

RunResult LauncherTest::run(const std::wstring& exe, const std::vector<std::wstring>& args,
                            const std::wstring& argv0, bool no_std_handles,
                            const std::wstring& cwd) {
  Launch launch;
  launch.args = args;
  launch.argv0 = argv0;
  launch.no_std_handles = no_std_handles;
  launch.cwd = cwd;
  return start(exe, launch);
}

std::vector<std::wstring> LauncherTest::leftovers() {
  std::vector<TreeEntry> entries;
  std::string error;
  EXPECT_TRUE(list_tree(temp, &entries, &error)) << error;
  std::vector<std::wstring> names;
  for (const TreeEntry& e : entries) names.push_back(e.name);
  return names;
}

// Built once on first call. Each case holds a label, the child's command line and the arguments it
// must see; the first nine build the line with build_command_line, so they test that quoting
// survives the round trip.
const std::vector<argument_case>& argument_cases() {
  // The last four are hand-written lines. For "odd and even backslash runs", three backslashes
  // before a quote give one backslash and a literal quote (a\"b), while two backslashes before a
  // quote give one backslash and start quoting, so c\d e stays one argument.
  static const std::vector<argument_case> cases = {
      {"no arguments", L"", {}},
      {"blanks and tabs inside",
       build_command_line({L"a b", L"a\tb", L" lead", L"trail "}),
       {L"a b", L"a\tb", L" lead", L"trail "}},
      {"embedded quotes",
       build_command_line({L"a\"b", L"\"", L"\"\"", L"say \"hi\""}),
       {L"a\"b", L"\"", L"\"\"", L"say \"hi\""}},
      {"backslashes",
       build_command_line(
           {L"trail\\", L"two\\\\", L"sp ace\\\\", L"back\\\"quote", L"\\\\server\\share\\"}),
       {L"trail\\", L"two\\\\", L"sp ace\\\\", L"back\\\"quote", L"\\\\server\\share\\"}},
      {"line breaks and feeds",
       build_command_line({L"a\rb", L"\f", L"c\nd", L"v\vt", L"\r\n"}),
       {L"a\rb", L"\f", L"c\nd", L"v\vt", L"\r\n"}},
      {"patterns",
       build_command_line({L"*.txt", L"?.txt", L"*", L"[ab].txt"}),
       {L"*.txt", L"?.txt", L"*", L"[ab].txt"}},
      {"non-ASCII",
       build_command_line({L"\x00E9", L"\x65E5\x672C\x8A9E", L"\xD83D\xDE00", L"\x00DC n\x00EF"}),
       {L"\x00E9", L"\x65E5\x672C\x8A9E", L"\xD83D\xDE00", L"\x00DC n\x00EF"}},
      {"empty arguments",
       build_command_line({L"", L"x", L"", L"", L"y", L""}),
       {L"", L"x", L"", L"", L"y", L""}},
      {"one empty argument", L"\"\"", {L""}},
      // Written by hand: what the parent's split makes of unusual lines.
      {"runs of separators", L"  a\t\tb   ", {L"a", L"b"}},
      {"quotes inside arguments", L"\"a b\"c d\"e f\"", {L"a bc", L"de f"}},
      {"odd and even backslash runs", L"a\\\\\\\"b c\\\\\"d e\"", {L"a\\\"b", L"c\\d e"}},
      {"quote never closed", L"\"open to the end ", {L"open to the end "}},
  };
  return cases;
}

}  // namespace kaprix_e2e
