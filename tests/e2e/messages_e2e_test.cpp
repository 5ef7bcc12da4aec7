// The launcher's reports end to end: for each way a start can fail, the
// exact bytes on the one stream the report belongs to (the other stays
// empty), the full exit code, and what is left in the temporary folder.
// The start time is fixed through KAPRIX_ONEFILE_START wherever a report or
// a leftover names the target directory, so the test can name it too.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_common.h"
#include "raw_payload.h"

using namespace kaprix_test;
using namespace kaprix_e2e;

namespace {

const wchar_t fixed_start[] = L"1234567";

class Messages : public LauncherTest {
 protected:
  // Name of the target directory of a run with the fixed start time.
  std::wstring target_name(const RunResult& r) {
    return L"onefile_" + std::to_wstring(r.process_id) + L"_" + fixed_start;
  }
  Launch fixed() {
    Launch l;
    l.set = {std::wstring(L"KAPRIX_ONEFILE_START=") + fixed_start};
    return l;
  }
};

}  // namespace

// The child reports, the parent passes its code 2 on and still removes the
// target directory, as after any ended child.
TEST_F(Messages, ChildReportsArePassedOnAndCleanedUp) {
  const DWORD bad_format = ERROR_BAD_EXE_FORMAT;
  const struct {
    const char* what;
    std::string payload;
    std::string out;
    std::string err;
  } cases[] = {
      {"archive ends before any entry", raw_payload(""),
       "Error, attached data holds no main library.\n", ""},
      {"main library is not an image", payload_of({{L"app.dll", "this is text, not a DLL\r\n"}}),
       "",
       "Error, load DLL. ([Error " + std::to_string(bad_format) + "] " + system_text(bad_format) +
           ")\n"},
      {"main library lacks run_code",
       payload_of({{L"lib\\app_noexport.dll", read_or_fail(app_path(L"app_noexport.dll"))}}),
       "Error, DLL entry point not found.\n", ""},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = start(make(c.payload, L"child" + std::to_wstring(k++) + L".exe"), fixed());
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(leftovers().empty());
  }
  // The system text keeps its own line break, so ")" starts a new line.
  ASSERT_GE(system_text(bad_format).size(), 2u);
  EXPECT_EQ(system_text(bad_format).substr(system_text(bad_format).size() - 2), "\r\n");
}

// A name longer than its 1024-unit buffer is a fault of the archive: the
// parent reports it and, like every report, deletes nothing it made. The
// folder's lock file stays too, released: the next run of any launcher that
// unpacks into the same temporary folder removes both.
TEST_F(Messages, OversizeEntryNameIsADecodeError) {
  std::u16string name(1024, u'n');
  std::wstring exe = make(raw_payload(archive_entry(name, "x")));
  RunResult r = start(exe, fixed());
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "Error, couldn't decode attached data.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(leftovers(), (std::vector<std::wstring>{target_name(r), target_name(r) + L".lock"}));

  std::wstring good =
      make(payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}}), L"good.exe");
  RunResult later = run(good, {L"--exit=4"});
  EXPECT_EQ(later.exit_code, 4u);
  EXPECT_TRUE(leftovers().empty());
}

// Failed starts do not pile up: each leaves its folder for inspection, and
// the next start removes it on its way, even when that start fails too (a
// damaged download clicked again and again). At any time at most one failed
// run's folder is there.
TEST_F(Messages, FailedStartsDoNotPileUp) {
  std::string payload = payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))},
                                    {L"data\\more.bin", std::string(200000, 'm')}});
  payload[payload.size() / 2] ^= 0x55;
  std::wstring exe = make(payload);
  for (int attempt = 0; attempt < 3; attempt++) {
    SCOPED_TRACE(attempt);
    RunResult r = start(exe, fixed());
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, couldn't decode attached data.\n");
    std::vector<std::wstring> left = leftovers();
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front(), target_name(r));
    for (const std::wstring& name : left)
      EXPECT_EQ(name.compare(0, target_name(r).size(), target_name(r)), 0) << utf8(name);
    EXPECT_NE(std::find(left.begin(), left.end(), target_name(r) + L".lock"), left.end());
  }
}

TEST_F(Messages, TemporaryFolderTooLongForTheTargetDirectory) {
  std::wstring exe = make(payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}}));
  Launch l;
  l.set = {L"TMP=" + temp + L"\\" + std::wstring(5000, L'd'),
           L"TEMP=" + temp + L"\\" + std::wstring(5000, L'd')};
  RunResult r = start(exe, l);
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.\n");
  EXPECT_TRUE(leftovers().empty());
}

// A temporary folder below a plain file: no folder can be made there, which
// comes to light when the first file is opened. The path is printed as
// UTF-8, whatever characters it holds.
TEST_F(Messages, FileThatCannotBeCreatedIsNamedInFull) {
  std::wstring exe = make(payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}}));
  const wchar_t* blockers[] = {L"plain-file", L"\x00E9t\x00E9-\x65E5\x672C"};
  for (const wchar_t* blocker : blockers) {
    SCOPED_TRACE(utf8(blocker));
    std::wstring file = temp + L"\\" + blocker;
    std::string error;
    ASSERT_TRUE(write_file(file, "in the way", &error)) << error;
    Launch l = fixed();
    l.set.push_back(L"TMP=" + file + L"\\sub");
    l.set.push_back(L"TEMP=" + file + L"\\sub");
    RunResult r = start(exe, l);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, failed to open '" + utf8(file + L"\\sub\\" + target_name(r)) +
                         "\\app_echo.dll' for writing.\n");
    EXPECT_EQ(read_or_fail(file), "in the way");
    EXPECT_EQ(leftovers(), std::vector<std::wstring>{blocker});
    ASSERT_TRUE(DeleteFileW(file.c_str()));
  }
}

namespace {

// Someone who foresaw the launcher's target directory: the folder itself with a
// file in it, or the lock file beside it.
struct Squatter {
  std::wstring temp;
  bool lock;          // the lock file rather than the folder
  std::wstring made;  // the file made, empty when it could not be made
};

// Runs while the launcher is still suspended: its id is known, so what its
// target directory needs can be made first.
void occupy_target(DWORD process_id, void* context) {
  Squatter* s = static_cast<Squatter*>(context);
  std::wstring folder = s->temp + L"\\onefile_" + std::to_wstring(process_id) + L"_" + fixed_start;
  s->made = s->lock ? folder + L".lock" : folder + L"\\app_echo.dll";
  std::string error;
  if ((!s->lock && !CreateDirectoryW(folder.c_str(), NULL)) ||
      !write_file(s->made, "someone else's", &error))
    s->made.clear();
}

}  // namespace

// The name is taken whether the folder or its lock file is there already: the
// run is refused, what it found is left alone and no folder of its own is made.
TEST_F(Messages, ExistingTargetDirectoryOrLockIsRefusedAndLeftAlone) {
  std::wstring exe = make(payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}}));
  for (bool lock : {false, true}) {
    SCOPED_TRACE(lock ? "lock file" : "folder");
    Squatter squatter = {temp, lock, L""};
    Launch l = fixed();
    l.before_resume = occupy_target;
    l.before_resume_context = &squatter;
    RunResult r = start(exe, l);
    ASSERT_FALSE(squatter.made.empty());
    std::wstring folder = temp + L"\\" + target_name(r);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, target directory '" + utf8(folder) + "' already exists.\n");
    std::vector<std::wstring> found = {target_name(r) + L".lock"};
    if (!lock) found = {target_name(r), target_name(r) + L"\\app_echo.dll"};
    EXPECT_EQ(leftovers(), found);
    EXPECT_EQ(read_or_fail(squatter.made), "someone else's");
    ASSERT_TRUE(lock ? DeleteFileW(squatter.made.c_str()) : remove_tree(folder));
  }
}

// The main library's path must fit 1023 units; a longer one is a limit of
// the launcher, not a report: exit code 3, nothing on either stream. The
// target directory was already made and stays, empty.
TEST_F(Messages, MainLibraryPathOverItsLimitStopsSilently) {
  std::wstring name = std::wstring(1000, L'm') + L".dll";
  std::wstring exe =
      make(raw_payload(archive_entry(std::u16string(name.begin(), name.end()), "MZ")));
  RunResult r = start(exe, fixed());
  EXPECT_EQ(r.exit_code, 3u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(leftovers(), (std::vector<std::wstring>{target_name(r), target_name(r) + L".lock"}));
}

namespace {

// Runs while the launcher is still suspended: moves its file away, so the
// image runs but nothing can be started from its path any more.
void move_executable(DWORD, void* context) {
  std::wstring* exe = static_cast<std::wstring*>(context);
  if (!MoveFileW(exe->c_str(), (*exe + L".moved").c_str())) exe->clear();
}

}  // namespace

// The child cannot be started: reported with the system's code and text;
// what was unpacked stays.
TEST_F(Messages, ChildThatCannotBeStartedLeavesTheUnpackedFiles) {
  std::string dll = read_or_fail(app_path(L"app_echo.dll"));
  std::wstring exe = make(payload_of({{L"app_echo.dll", dll}}));
  std::wstring moving = exe;
  Launch l = fixed();
  l.before_resume = move_executable;
  l.before_resume_context = &moving;
  RunResult r = start(exe, l);
  ASSERT_FALSE(moving.empty()) << "the executable could not be moved while suspended";
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error, couldn't launch child ([Error 2] " + system_text(ERROR_FILE_NOT_FOUND) + ")\n");
  EXPECT_EQ(leftovers(), (std::vector<std::wstring>{target_name(r), target_name(r) + L".lock",
                                                    target_name(r) + L"\\app_echo.dll"}));
  EXPECT_EQ(read_or_fail(temp + L"\\" + target_name(r) + L"\\app_echo.dll"), dll);
}
