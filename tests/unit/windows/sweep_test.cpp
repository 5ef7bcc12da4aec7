// The lock files of folders in use and the sweep of folders earlier runs left,
// in-process: who can hold and who can claim a lock (also through a child that
// inherited it), and a temporary folder laid out with every kind of neighbour,
// of which the sweep may remove only the stale folders with free locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/report/report_end.h"
#include "exec/supervise/sweep.h"
#include "tests/support/process.h"
#include "tests/support/test_files.h"
#include "unpack/run_lock.h"
#include "unpack/target_spec.h"

namespace {

using namespace kaprix_test;

void put(const std::wstring& path, const std::string& content) {
  std::string error;
  EXPECT_TRUE(write_file(path, content, &error)) << error;
}

std::wstring lock_of(const std::wstring& folder) {
  return folder + L".lock";
}

class RunLock : public testing::Test {
 protected:
  std::wstring root_;
  std::wstring lock_;
  void SetUp() override {
    root_ = make_temp_dir(L"kaprix_unit_lock");
    lock_ = lock_of(root_ + L"\\onefile_1_2");
  }
  void TearDown() override {
    remove_tree(root_);
  }
};

TEST_F(RunLock, PathIsTheFolderAndTheSuffix) {
  wchar_t path[64];
  form_run_lock_path(path, L"C:\\t\\onefile_1_2", 64);
  EXPECT_EQ(std::wstring(path), L"C:\\t\\onefile_1_2.lock");
  EXPECT_EQ(wcslen(run_lock_suffix), run_lock_suffix_length);
}

TEST_F(RunLock, HoldersKeepRemoversOutAndTheReverse) {
  HANDLE sole = hold_run_lock(lock_.c_str(), true);
  ASSERT_NE(sole, INVALID_HANDLE_VALUE);
  // A sole holder's lock is new: a second one is refused.
  EXPECT_EQ(hold_run_lock(lock_.c_str(), true), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(claim_run_lock(lock_.c_str()), INVALID_HANDLE_VALUE);
  release_run_lock(sole, false);
  EXPECT_TRUE(path_exists(lock_)) << "released, not deleted";

  // Holders that share: any number together, and none of them lets a remover in.
  HANDLE first = hold_run_lock(lock_.c_str(), false);
  HANDLE second = hold_run_lock(lock_.c_str(), false);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(claim_run_lock(lock_.c_str()), INVALID_HANDLE_VALUE);
  CloseHandle(first);
  EXPECT_EQ(claim_run_lock(lock_.c_str()), INVALID_HANDLE_VALUE);
  CloseHandle(second);

  // Nobody holds it: a remover claims it, and while it has it nobody else gets in.
  HANDLE claim = claim_run_lock(lock_.c_str());
  ASSERT_NE(claim, INVALID_HANDLE_VALUE);
  EXPECT_EQ(hold_run_lock(lock_.c_str(), false), INVALID_HANDLE_VALUE);
  EXPECT_EQ(claim_run_lock(lock_.c_str()), INVALID_HANDLE_VALUE);
  release_run_lock(claim, true);
  EXPECT_FALSE(path_exists(lock_));
  EXPECT_EQ(claim_run_lock(lock_.c_str()), INVALID_HANDLE_VALUE) << "nothing to claim";
}

// The child inherits the lock with the other inheritable handles; it holds it
// after the parent has gone, until it ends.
TEST_F(RunLock, InheritedLockIsHeldByTheChild) {
  HANDLE sole = hold_run_lock(lock_.c_str(), true);
  ASSERT_NE(sole, INVALID_HANDLE_VALUE);
  std::wstring exe = module_path();
  std::wstring line = L"\"" + exe + L"\" --sleep-ms=60000";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &child));
  CloseHandle(child.hThread);
  release_run_lock(sole, false);
  EXPECT_EQ(claim_run_lock(lock_.c_str()), INVALID_HANDLE_VALUE);
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 10000);
  CloseHandle(child.hProcess);
  HANDLE claim = claim_run_lock(lock_.c_str());
  EXPECT_NE(claim, INVALID_HANDLE_VALUE);
  if (claim != INVALID_HANDLE_VALUE) release_run_lock(claim, true);
}

// A temporary folder with this run's own folder and one of everything a sweep
// meets. The run's target directory is in TEMP (root_\temp); root_ itself stands
// for everything outside the temporary folder.
class Sweep : public testing::Test {
 protected:
  std::wstring root_;
  std::wstring temp_;
  std::vector<HANDLE> held_;
  void SetUp() override {
    root_ = make_temp_dir(L"kaprix_unit_sweep");
    temp_ = root_ + L"\\temp";
    CreateDirectoryW(temp_.c_str(), nullptr);
    wcscpy(target_directory, (temp_ + L"\\onefile_100_200").c_str());
  }
  void TearDown() override {
    for (HANDLE h : held_) CloseHandle(h);
    remove_tree(root_);
  }
  // A folder as a run leaves it: files, a subfolder, a read-only file.
  void folder(const std::wstring& path) {
    CreateDirectoryW(path.c_str(), nullptr);
    CreateDirectoryW((path + L"\\sub").c_str(), nullptr);
    put(path + L"\\main.dll", "MZ");
    put(path + L"\\sub\\data.bin", std::string(70000, 'd'));
    put(path + L"\\sub\\readonly.txt", "r");
    SetFileAttributesW((path + L"\\sub\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  }
  void free_lock(const std::wstring& folder_path) {
    put(lock_of(folder_path), "");
  }
  void held_lock(const std::wstring& folder_path) {
    HANDLE h = hold_run_lock(lock_of(folder_path).c_str(), false);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    held_.push_back(h);
  }
};

TEST_F(Sweep, RemovesOnlyStaleFoldersWithFreeLocks) {
  std::wstring own = temp_ + L"\\onefile_100_200";
  folder(own);
  held_lock(own);
  // Stale: a killed run's folder, and a lock whose folder is already gone.
  folder(temp_ + L"\\onefile_1_2");
  free_lock(temp_ + L"\\onefile_1_2");
  free_lock(temp_ + L"\\onefile_3_4");
  // Alive: a lock that a run (or its child, or a grandchild) holds.
  folder(temp_ + L"\\onefile_5_6");
  held_lock(temp_ + L"\\onefile_5_6");
  // Not ours: no lock, names of another shape, a lock that is a folder.
  folder(temp_ + L"\\onefile_7_8");
  for (const wchar_t* name : {L"onefile_x_9", L"other_1_2", L"onefile_1_2_3", L"ONEFILE_10_11"}) {
    folder(temp_ + L"\\" + name);
    free_lock(temp_ + L"\\" + name);
  }
  folder(temp_ + L"\\onefile_12_13");
  CreateDirectoryW(lock_of(temp_ + L"\\onefile_12_13").c_str(), nullptr);
  // Outside the temporary folder.
  folder(root_ + L"\\onefile_14_15");
  free_lock(root_ + L"\\onefile_14_15");
  std::vector<std::wstring> outside_before = names_in(root_);
  std::vector<std::wstring> before = names_in(temp_);

  sweep_stale_target_directories();

  std::vector<std::wstring> expected;
  for (const std::wstring& name : before)
    if (name != L"onefile_1_2" && name != L"onefile_1_2.lock" && name != L"onefile_3_4.lock")
      expected.push_back(name);
  EXPECT_EQ(names_in(temp_), expected);
  EXPECT_EQ(names_in(root_), outside_before);
  EXPECT_EQ(file_content(own + L"\\sub\\data.bin"), std::string(70000, 'd'));
}

// This run's own name is never swept, even with a lock file that nobody
// holds: such a lock was made by someone else before this run could make its
// own (the run then refuses the name and leaves what it found). The sweep on
// its thread does the same as on the caller's, and every report waits for it.
TEST_F(Sweep, OwnNameIsNeverTouched) {
  std::wstring own = temp_ + L"\\onefile_100_200";
  folder(own);
  free_lock(own);
  folder(temp_ + L"\\onefile_1_2");
  free_lock(temp_ + L"\\onefile_1_2");
  report_hook_before_exit = nullptr;
  start_sweep_thread();
  EXPECT_EQ(report_hook_before_exit, &finish_sweep_thread);
  finish_sweep_thread();
  report_hook_before_exit = nullptr;
  EXPECT_EQ(names_in(temp_),
            (std::vector<std::wstring>{L"onefile_100_200", L"onefile_100_200.lock"}));
  EXPECT_EQ(file_content(own + L"\\sub\\data.bin"), std::string(70000, 'd'));
}

// A stale folder with a file someone still holds: what can go goes, the lock
// stays (released), and a later sweep finishes the job.
TEST_F(Sweep, FolderThatCannotGoYetKeepsItsLock) {
  std::wstring stale = temp_ + L"\\onefile_1_2";
  folder(stale);
  free_lock(stale);
  HANDLE held = CreateFileW((stale + L"\\sub\\data.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  sweep_stale_target_directories();
  EXPECT_EQ(names_in(temp_), (std::vector<std::wstring>{L"onefile_1_2", L"onefile_1_2.lock"}));
  EXPECT_EQ(names_in(stale), std::vector<std::wstring>{L"sub"});
  HANDLE claim = claim_run_lock(lock_of(stale).c_str());
  EXPECT_NE(claim, INVALID_HANDLE_VALUE) << "the lock is free for the next sweep";
  if (claim != INVALID_HANDLE_VALUE) release_run_lock(claim, false);
  CloseHandle(held);
  sweep_stale_target_directories();
  EXPECT_TRUE(names_in(temp_).empty());
}

// The work per start is bounded: at most sweep_candidate_limit locks are looked
// at, the rest wait for the next start.
TEST_F(Sweep, BoundedNumberOfCandidatesPerStart) {
  const unsigned stale = sweep_candidate_limit + 6;
  for (unsigned i = 0; i < stale; i++) free_lock(temp_ + L"\\onefile_1_" + std::to_wstring(i));
  sweep_stale_target_directories();
  EXPECT_EQ(names_in(temp_).size(), stale - sweep_candidate_limit);
  sweep_stale_target_directories();
  EXPECT_TRUE(names_in(temp_).empty());
}

// The work per start is bounded in time too: once the deadline has passed no
// lock is claimed and nothing is removed; every lock stays claimable for the
// next start. A deadline in the middle of a folder stops its removal there and
// keeps its lock.
TEST_F(Sweep, NothingIsTouchedAfterTheDeadline) {
  std::wstring stale = temp_ + L"\\onefile_1_2";
  folder(stale);
  free_lock(stale);
  free_lock(temp_ + L"\\onefile_3_4");
  std::vector<std::wstring> before = names_in(temp_);
  sweep_stale_target_directories_until(GetTickCount64() - 1);
  EXPECT_EQ(names_in(temp_), before);
  EXPECT_EQ(names_in(stale), (std::vector<std::wstring>{L"main.dll", L"sub"}));

  // A folder too large to go within the time left: the removal stops on the
  // way, the folder keeps its lock, released, and a later sweep finishes it.
  for (int i = 0; i < 400; i++) put(stale + L"\\sub\\f" + std::to_wstring(i), "x");
  sweep_stale_target_directories_until(GetTickCount64() + 20);
  EXPECT_TRUE(path_exists(stale));
  EXPECT_TRUE(path_exists(lock_of(stale)));
  HANDLE claim = claim_run_lock(lock_of(stale).c_str());
  EXPECT_NE(claim, INVALID_HANDLE_VALUE) << "the lock is free for the next sweep";
  if (claim != INVALID_HANDLE_VALUE) release_run_lock(claim, false);
  // Each later sweep goes on where the last one stopped (on a busy machine one
  // second may not be enough for all of it).
  for (int start = 0; start < 10 && !names_in(temp_).empty(); start++) {
    sweep_stale_target_directories();
  }
  EXPECT_TRUE(names_in(temp_).empty());
}

// Not a test: run on purpose to measure what a start pays for the sweep when
// the temporary folder holds a few hundred unrelated entries and nothing stale
// (the common case), and when one or five stale folders are there.
//   launcher_unit_tests --gtest_also_run_disabled_tests --gtest_filter=*SweepCost*
TEST_F(Sweep, DISABLED_SweepCost) {
  for (int i = 0; i < 300; i++) {
    if (i % 3 == 0)
      CreateDirectoryW((temp_ + L"\\unrelated_folder_" + std::to_wstring(i)).c_str(), nullptr);
    else
      put(temp_ + L"\\unrelated_file_" + std::to_wstring(i) + L".tmp", "x");
  }
  for (int i = 0; i < 5; i++) folder(temp_ + L"\\onefile_" + std::to_wstring(i) + L"_0");
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  const int rounds = 50;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < rounds; i++) sweep_stale_target_directories();
  QueryPerformanceCounter(&end);
  double idle_ms = (end.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart / rounds;
  // One stale folder, then a few at once.
  double stale_ms[2];
  const int stale_counts[2] = {1, 5};
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < stale_counts[round]; i++) {
      std::wstring stale = temp_ + L"\\onefile_9_" + std::to_wstring(i);
      folder(stale);
      free_lock(stale);
    }
    QueryPerformanceCounter(&start);
    sweep_stale_target_directories();
    QueryPerformanceCounter(&end);
    stale_ms[round] = (end.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart;
    for (int i = 0; i < stale_counts[round]; i++)
      EXPECT_FALSE(path_exists(temp_ + L"\\onefile_9_" + std::to_wstring(i)));
  }
  printf(
      "sweep with %zu entries in TEMP: %.3f ms when nothing is stale (mean of %d), "
      "%.3f ms removing one stale folder, %.3f ms removing five (each of 4 entries, 70 kB)\n",
      names_in(temp_).size(), idle_ms, rounds, stale_ms[0], stale_ms[1]);
}

}  // namespace
