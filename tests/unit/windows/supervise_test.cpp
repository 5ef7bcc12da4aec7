// Cleanup and the console event handler in-process: what gets deleted in each state,
// how often deletion is tried, and a child that ignores the event.
#include <string>

#include "base/process_end.h"
#include "base/trace/trace.h"
#include "exec/command_line.h"
#include "exec/supervise/supervise.h"
#include "payload/reader.h"
#include "tests/support/process.h"
#include "tests/support/test_files.h"
#include "tests/unit/stop_seam.h"
#include "unpack/target_spec.h"

namespace {

using namespace kaprix_test;

class Cleanup : public testing::Test {
 protected:
  std::wstring root_;
  std::wstring target_;
  void SetUp() override {
    root_ = make_temp_dir(L"kaprix_unit_cleanup");
    target_ = root_ + L"\\onefile_1_1";
    CreateDirectoryW(target_.c_str(), nullptr);
    CreateDirectoryW((target_ + L"\\sub").c_str(), nullptr);
    std::string write_error;
    ASSERT_TRUE(write_file(target_ + L"\\sub\\file.txt", "content", &write_error)) << write_error;
    wcscpy(target_directory, target_.c_str());
    unpack_started = 1;
    child_launched = false;
  }
  void TearDown() override {
    remove_tree(root_);
  }
};

TEST_F(Cleanup, DeletesTheTargetDirectory) {
  cleanup_target_directory();
  EXPECT_FALSE(path_exists(target_));
  EXPECT_TRUE(path_exists(root_));
  // A directory already gone costs one deletion call and no pause.
  DWORD start = GetTickCount();
  cleanup_target_directory();
  EXPECT_LT(GetTickCount() - start, 90u);
}

TEST_F(Cleanup, NothingBeforeTheReaderWasOpened) {
  unpack_started = 0;
  console_event_handler(CTRL_C_EVENT);
  EXPECT_TRUE(path_exists(target_ + L"\\sub\\file.txt"));
  unpack_started = 1;
}

// Before a child exists every event of the five ends the launcher (not handled:
// the system's default handler ends the process) after deleting what was
// unpacked; others do nothing.
TEST_F(Cleanup, EventKindsThatCleanUpAndOthersThatDoNot) {
  EXPECT_FALSE(console_event_handler(3));
  EXPECT_FALSE(console_event_handler(7));
  EXPECT_TRUE(path_exists(target_));
  for (DWORD kind :
       {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SetUp();
    EXPECT_FALSE(console_event_handler(kind)) << kind;
    EXPECT_FALSE(path_exists(target_)) << kind;
  }
}

TEST_F(Cleanup, FileHeldOpenGetsTwentyOneAttemptsThenStays) {
  // Held without delete sharing, as another program holding one of the files would.
  HANDLE held = CreateFileW((target_ + L"\\sub\\file.txt").c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DWORD start = GetTickCount();
  cleanup_target_directory();
  DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 1900u);  // twenty pauses of 100 ms
  EXPECT_LT(elapsed, 10000u);
  EXPECT_TRUE(path_exists(target_ + L"\\sub\\file.txt"));
  CloseHandle(held);
}

TEST_F(Cleanup, FileAtTheTargetPathStopsTheRetries) {
  remove_tree(target_);
  std::string write_error;
  ASSERT_TRUE(write_file(target_, "a file, not a folder", &write_error)) << write_error;
  DWORD start = GetTickCount();
  cleanup_target_directory();
  EXPECT_LT(GetTickCount() - start, 90u);
}

// Runs the handler for event_kind with a sleeping child in the slot, as while the
// parent waits; returns how long the handler took and the child's exit code.
void handle_event_with_child(DWORD event_kind, unsigned child_sleep_ms, DWORD* elapsed,
                             DWORD* child_code) {
  PROCESS_INFORMATION child = start_sleeper(module_path(), child_sleep_ms);
  ASSERT_NE(child.hProcess, nullptr);
  // Our own handle to watch the child by; the slot's handle is the handler's to
  // take and close.
  HANDLE mine = nullptr;
  DuplicateHandle(GetCurrentProcess(), child.hProcess, GetCurrentProcess(), &mine, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  child_process_handle = child.hProcess;
  child_launched = true;
  DWORD start = GetTickCount();
  EXPECT_FALSE(console_event_handler(event_kind));
  *elapsed = GetTickCount() - start;
  EXPECT_EQ(child_process_handle, nullptr);  // taken and closed by the handler
  ASSERT_EQ(WaitForSingleObject(mine, 5000), WAIT_OBJECT_0);
  GetExitCodeProcess(mine, child_code);
  CloseHandle(mine);
  CloseHandle(child.hThread);
}

TEST_F(Cleanup, ChildThatIgnoresTheEventIsEndedAfterFiveSeconds) {
  DWORD elapsed = 0;
  DWORD code = 99;
  handle_event_with_child(CTRL_CLOSE_EVENT, 60000, &elapsed, &code);
  EXPECT_GE(elapsed, 4900u);
  EXPECT_LT(elapsed, 9000u);
  // The code of a process ended by a console event, never a success.
  EXPECT_EQ(code, 0xC000013Au);
  EXPECT_FALSE(path_exists(target_));
}

TEST_F(Cleanup, ChildThatEndsInTimeIsNotTerminated) {
  for (DWORD kind : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SetUp();
    DWORD elapsed = 0;
    DWORD code = 99;
    handle_event_with_child(kind, 300, &elapsed, &code);
    EXPECT_LT(elapsed, 4000u) << kind;
    EXPECT_EQ(code, 0u) << kind;  // the sleeper's own exit code
    EXPECT_FALSE(path_exists(target_)) << kind;
  }
}

// Ctrl+C and Ctrl+Break once the child runs: the parent stays out of the way. The
// handler returns at once, reports the event handled (so the parent is not
// ended), and neither touches the child nor deletes anything; the child, which
// shares the console, gets the event itself.
TEST_F(Cleanup, InterruptWithAChildLeavesItAlone) {
  PROCESS_INFORMATION child = start_sleeper(module_path(), 60000);
  ASSERT_NE(child.hProcess, nullptr);
  child_process_handle = child.hProcess;
  child_launched = true;
  for (DWORD kind : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    DWORD start = GetTickCount();
    EXPECT_TRUE(console_event_handler(kind)) << kind;
    EXPECT_LT(GetTickCount() - start, 1000u) << kind;
    EXPECT_EQ(child_process_handle, child.hProcess) << kind;
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << kind;
    EXPECT_TRUE(path_exists(target_ + L"\\sub\\file.txt")) << kind;
  }
  // The same once the child has ended and the slot is empty: the main thread is
  // passing its code on and cleaning up.
  child_process_handle = nullptr;
  EXPECT_TRUE(console_event_handler(CTRL_C_EVENT));
  EXPECT_TRUE(path_exists(target_ + L"\\sub\\file.txt"));
  end_sleeper(child);
}

// Stands in for CreateProcessW: fails the first `failures` calls with `error`,
// then creates the process.
int failures_left = 0;
DWORD failure_error = 0;
int create_calls = 0;
BOOL WINAPI failing_create(LPCWSTR image, LPWSTR line, LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit, DWORD flags,
                           LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                           LPPROCESS_INFORMATION process) {
  create_calls++;
  if (failures_left > 0) {
    failures_left--;
    SetLastError(failure_error);
    return FALSE;
  }
  return CreateProcessW(image, line, process_attributes, thread_attributes, inherit, flags,
                        environment, folder, startup, process);
}

// A new process that the system loses while setting it up (as a busy Wine
// does, ERROR_INTERNAL_ERROR) is started again, a bounded number of times;
// any other failure is reported at once. The trace tells each new start and
// the report's line.
TEST(Launch, ANewProcessTheSystemLostIsStartedAgainAnyOtherFailureIsReported) {
  const struct {
    const char* what;
    DWORD error;
    int failures;
    bool started;
    int calls;
  } cases[] = {
      {"lost twice, then started", ERROR_INTERNAL_ERROR, child_launch_tries - 1, true,
       child_launch_tries},
      {"lost every time", ERROR_INTERNAL_ERROR, child_launch_tries, false, child_launch_tries},
      {"refused", ERROR_ACCESS_DENIED, 1, false, 1},
  };
  std::wstring dir = make_temp_dir(L"kaprix_unit_launch");
  std::wstring exe = module_path();
  std::wstring line = L"\"" + exe + L"\" --sleep-ms=0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring file =
        dir + L"\\trace" + std::to_wstring(c.calls) + L"_" + std::to_wstring(c.failures) + L".txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"KAPRIX_ONEFILE_TRACE", file.c_str()));
    trace_begin();
    SetEnvironmentVariableW(L"KAPRIX_ONEFILE_TRACE", nullptr);
    wcscpy(child_command_line, line.c_str());
    create_child_process = failing_create;
    failures_left = c.failures;
    failure_error = c.error;
    create_calls = 0;
    child_launched = false;
    launching_refused = false;  // an event handled by an earlier test refused launches
    if (c.started) {
      launch_child(exe.c_str());
      EXPECT_TRUE(child_launched);
      EXPECT_EQ(wait_for_child(), 0u);
    } else {
      EXPECT_STOPS_WITH(launch_child(exe.c_str()), exit_code_error);
      EXPECT_FALSE(child_launched);
    }
    create_child_process = CreateProcessW;
    trace_enabled = false;
    EXPECT_EQ(create_calls, c.calls);
    std::string text, error;
    ASSERT_TRUE(read_file(file, &text, &error)) << error;
    size_t again = 0;
    for (size_t at = text.find("starting it again"); at != std::string::npos;
         at = text.find("starting it again", at + 1)) {
      again++;
    }
    EXPECT_EQ(again, static_cast<size_t>(c.calls - 1)) << text;
    EXPECT_EQ(text.find(" error: Error, couldn't launch child ([Error " + std::to_string(c.error) +
                        "]") != std::string::npos,
              !c.started)
        << text;
  }
  remove_tree(dir);
}

}  // namespace
