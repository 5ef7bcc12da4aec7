// The launcher end to end: a copy of the base launcher per case with the
// payload the case needs, started with an exact command line and a private
// TEMP, then checked for what the application saw, what came out on which
// stream, the full exit code, and that the unpacked folder is gone again.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "e2e_common.h"
#include "launcher_resource.h"
#include "raw_payload.h"

using namespace kaprix_test;
using namespace kaprix_e2e;

namespace {

// Adds nothing to LauncherTest and only names the suite; the working folder dir, make, run and
// leftovers used below all come from the base fixture.
class Launcher : public LauncherTest {};

}  // namespace

TEST_F(Launcher, ApplicationSeesArgumentsVariablesAndItsFiles) {
  std::string dll = read_or_fail(app_path(L"app_echo.dll"));
  std::string data = "data bytes\r\n\0end";
  std::wstring exe =
      make(payload_of({{L"app_echo.dll", dll}, {L"sub\\dir\\data.bin", data}, {L"empty.txt", ""}}));
  // The arguments cover spaces, an embedded quote, a trailing backslash, wildcards that must not
  // be expanded, an empty argument and a non-ASCII letter, plus --list, under which the FILE=
  // lines checked further down are expected.
  const std::vector<std::wstring> args = {L"a b", L"q\"uote", L"trail\\", L"*.txt",
                                          L"?",   L"",        L"\x00E9",  L"--list"};
  RunResult r = run(exe, args, L"my-argv0");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.err, "");

  // argc counts the launcher path as argv[0], so the 8 arguments give "argc=9". The application
  // sees the real path there, not "my-argv0", which reaches it only through KAPRIX_ORIGINAL_ARGV0.
  std::string expected_args = "argc=" + std::to_string(args.size() + 1) + "\n[" + utf8(exe) + "]\n";
  for (const std::wstring& a : args) expected_args += "[" + utf8(a) + "]\n";
  // Only a prefix is compared because the variable and file lines follow the echoed arguments.
  EXPECT_EQ(r.out.substr(0, expected_args.size()), expected_args);

  std::string parent = field(r.out, "KAPRIX_ONEFILE_PARENT");
  std::string start = field(r.out, "KAPRIX_ONEFILE_START");
  EXPECT_EQ(parent, std::to_string(r.process_id)) << "the parent publishes its own id";
  EXPECT_FALSE(start.empty());
  EXPECT_EQ(start.find_first_not_of("0123456789"), std::string::npos) << start;
  // The published directory is compared with the short-path form of dir. GetShortPathNameW returns
  // 0 on failure, which the assertion turns into a stop rather than a comparison with an unset
  // buffer.
  wchar_t short_dir[MAX_PATH * 4];
  DWORD n = GetShortPathNameW(dir.c_str(), short_dir, MAX_PATH * 4);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(field(r.out, "KAPRIX_ONEFILE_DIRECTORY"), utf8(short_dir));
  EXPECT_EQ(field(r.out, "KAPRIX_ONEFILE_EXECUTABLE"), utf8(exe));
  EXPECT_EQ(field(r.out, "KAPRIX_ORIGINAL_ARGV0"), "my-argv0");
  std::string target = field(r.out, "DLL_DIRECTORY");
  // Ties the unpack folder to the two published values: parent 4242 with start 17 must end in
  // "\onefile_4242_17".
  std::string suffix = "\\onefile_" + parent + "_" + start;
  ASSERT_GE(target.size(), suffix.size());
  EXPECT_EQ(target.substr(target.size() - suffix.size()), suffix) << target;

  // The expected lines are in name order.
  EXPECT_EQ(lines_starting(r.out, "FILE="),
            (std::vector<std::string>{file_line("app_echo.dll", dll), file_line("empty.txt", ""),
                                      file_line("sub\\dir\\data.bin", data)}));
  EXPECT_TRUE(leftovers().empty()) << "the unpacked folder is removed";
}

// The child needs neither the shell nor the security library; loading them costs
// every start, so it must not happen on the way to run_code (the application's own
// imports aside: this one has none of them).
TEST_F(Launcher, ChildReachesRunCodeWithoutLibrariesItDoesNotNeed) {
  std::string dll = read_or_fail(app_path(L"app_echo.dll"));
  RunResult r =
      run(make(payload_of({{L"app_echo.dll", dll}, {L"a\\b\\c.txt", "c"}})), {L"--modules"});
  EXPECT_EQ(r.exit_code, 0u);
  // The three lines come in name order, and a "loaded" line for any of these libraries fails the
  // test.
  EXPECT_EQ(
      lines_starting(r.out, "MODULE "),
      (std::vector<std::string>{"MODULE advapi32.dll not loaded", "MODULE shell32.dll not loaded",
                                "MODULE user32.dll not loaded"}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Launcher, ExitCodesPassThroughUnchanged) {
  // One launcher serves every case; each case is a separate run of it.
  std::wstring exe = make(payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}}));
  const struct {
    const wchar_t* arg;
    DWORD code;
  } cases[] = {{L"0", 0},
               {L"3", 3},
               {L"256", 256},
               {L"-1", 0xFFFFFFFFu},
               {L"0xC0000135", 0xC0000135u},
               {L"0x80000000", 0x80000000u},
               // STILL_ACTIVE is only a code here: the child has ended.
               {L"259", 259},
               {L"0x7FFFFFFF", 0x7FFFFFFFu},
               {L"0xC000013A", 0xC000013Au}};
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.arg));
    RunResult r = run(exe, {std::wstring(L"--exit=") + c.arg});
    EXPECT_EQ(r.exit_code, c.code);
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Launcher, DesktopStartWithoutStandardHandles) {
  std::wstring exe = make(payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}}));
  // The true flag starts the launcher without standard handles, as the test name says. Only the
  // exit code can be observed, so a high-bit code shows it passed through unchanged.
  RunResult r = run(exe, {L"--exit=0x80000005"}, L"", true);
  EXPECT_EQ(r.exit_code, 0x80000005u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Launcher, BrokenPayloadsAreReportedWithCodeTwo) {
  // The entry's bytes are never loaded in these cases: each failure lies in the header or the
  // frame around them.
  std::string entries = archive_entry(u"app_echo.dll", "MZ not really") + archive_terminator();
  ZstdFrameOptions bad_sum;
  bad_sum.checksum = true;
  bad_sum.corrupt_checksum = true;
  ZstdFrameOptions big_window;
  big_window.window_descriptor = 0x90;
  std::string whole = zstd_raw_frame(entries);
  const std::string header = "Error, couldn't find attached data header.\n";
  const std::string decode = "Error, couldn't decode attached data.\n";
  const struct {
    const char* what;
    std::string payload;
    std::string out;
  } cases[] = {
      {"empty resource", "", header},
      {"two bytes", "VY", header},
      {"lower-case q", "VYq" + whole, header},
      {"bad checksum", payload_resource_bytes(zstd_raw_frame(entries, bad_sum)), decode},
      {"window over the limit", payload_resource_bytes(zstd_raw_frame(entries, big_window)),
       decode},
      {"frame cut short", payload_resource_bytes(whole.substr(0, whole.size() - 4), false), decode},
      {"no terminator", raw_payload("").substr(0, 3) + zstd_raw_frame(archive_entry(u"a.dll", "x")),
       decode},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is written to its own file, broken0.exe through broken6.exe.
    std::wstring exe = make(c.payload, L"broken" + std::to_wstring(k++) + L".exe");
    RunResult r = run(exe, {});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }

  std::wstring none = dir + L"\\none.exe";
  std::string error;
  // A launcher with no payload resource at all must give the same report as an empty one.
  ASSERT_TRUE(make_launcher_without_payload(base_launcher(), none, &error)) << error;
  RunResult r = run(none, {});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, header);
}

TEST_F(Launcher, RawArchiveWithEmptyAndNestedEntriesAndExtraFrames) {
  std::string dll = read_or_fail(app_path(L"app_echo.dll"));
  std::string big(300000, 'b');
  // The archive split across two frames with a skippable frame between
  // them, and bytes after the terminator that must never be read.
  std::string first = archive_entry(u"app_echo.dll", dll) + archive_entry(u"a b\\empty.txt", "");
  std::string second =
      archive_entry(u"deep\\x\\y\\big.bin", big) + archive_terminator() + "trailing junk";
  // The payload is two data frames with a skippable frame between them. Decoding must join the two
  // data frames and ignore the skippable one.
  std::string payload = payload_resource_bytes(
      zstd_raw_frame(first) + zstd_skippable_frame(2, "skip me") + zstd_raw_frame(second));
  RunResult r = run(make(payload), {L"--list", L"--exit=7"});
  EXPECT_EQ(r.exit_code, 7u) << r.out << r.err;
  // The lines are sorted, not in archive order. "a b\empty.txt" comes first because a space (0x20)
  // sorts before 'p'.
  EXPECT_EQ(
      lines_starting(r.out, "FILE="),
      (std::vector<std::string>{file_line("a b\\empty.txt", ""), file_line("app_echo.dll", dll),
                                file_line("deep\\x\\y\\big.bin", big)}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Launcher, MissingEntryPointAndLoadFailures) {
  RunResult noexport =
      run(make(payload_of({{L"app_noexport.dll", read_or_fail(app_path(L"app_noexport.dll"))}}),
               L"noexport.exe"),
          {});
  EXPECT_EQ(noexport.exit_code, 2u);
  EXPECT_EQ(noexport.out, "Error, DLL entry point not found.\n");
  EXPECT_EQ(noexport.err, "");
  // This holds even though the child failed, so cleanup does not depend on the child's success.
  EXPECT_TRUE(leftovers().empty()) << "the parent cleans up after a failing child";

  std::string dep = read_or_fail(app_path(L"dep_lib.dll"));
  std::string needs = read_or_fail(app_path(L"app_needs_dep.dll"));
  // The dependency is unpacked beside the main library, and the load finds it there.
  RunResult with_dep =
      run(make(payload_of({{L"app_needs_dep.dll", needs}, {L"dep_lib.dll", dep}}), L"dep.exe"),
          {L"--exit=4"});
  EXPECT_EQ(with_dep.exit_code, 4u) << with_dep.err;
  EXPECT_EQ(with_dep.out, "dep_value=42\n");

  // The dependency lies beside the launcher and in the current folder,
  // neither of which the main library's load may search.
  std::string error;
  ASSERT_TRUE(write_file(dir + L"\\dep_lib.dll", dep, &error)) << error;
  // The working folder passed to run is dir, which holds the launcher and, from the previous line,
  // a copy of the dependency.
  RunResult without =
      run(make(payload_of({{L"app_needs_dep.dll", needs}}), L"nodep.exe"), {}, L"", false, dir);
  EXPECT_EQ(without.exit_code, 2u);
  EXPECT_EQ(without.out, "");
  // The first 24 characters are exactly "Error, load DLL. ([Error". Only this prefix is compared
  // because the system code and text that follow vary.
  EXPECT_EQ(without.err.compare(0, 24, "Error, load DLL. ([Error"), 0) << without.err;
  EXPECT_TRUE(leftovers().empty());
}
