// Faults from outside, end to end through the real launcher: a process killed from
// outside (the child, the parent while it unpacks), twenty launches of one executable
// at once, and, with drives that run_mount_faults.sh mounts, a full disk and a
// temporary folder where nothing can be created. Each case checks the exact message,
// its stream, the full exit code and what is left on disk.
//
// The Mounted cases need drive letters prepared from the Linux side; without them
// they are skipped with the reason.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_output.h"
#include "launcher_resource.h"
#include "payload_build.h"
#include "process.h"
#include "raw_payload.h"
#include "test_files.h"

using namespace kaprix_test;

namespace {

std::wstring base_launcher() {
  return module_directory() + L"\\faults_base_launcher.exe";
}
std::wstring app_path(const wchar_t* name) {
  return module_directory() + L"\\apps\\" + name;
}

std::string read_or_fail(const std::wstring& path) {
  std::string bytes, error;
  EXPECT_TRUE(read_file(path, &bytes, &error)) << error;
  return bytes;
}

using File = MemoryFile;

std::string payload_of(const std::vector<File>& files) {
  std::string payload, error;
  EXPECT_TRUE(build_payload(files, PayloadBuildOptions(), &payload, &error)) << error;
  return payload;
}

std::string field(const std::string& out, const std::string& name) {
  size_t at = out.find(name + "=[");
  if (at == std::string::npos || (at > 0 && out[at - 1] != '\n')) return "<none>";
  at += name.size() + 2;
  size_t end = out.find("]\n", at);
  return end == std::string::npos ? "<none>" : out.substr(at, end - at);
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::wstring env(const wchar_t* name) {
  wchar_t value[1024];
  DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

const std::vector<std::wstring> protocol_variables = {
    L"KAPRIX_ONEFILE_PARENT", L"KAPRIX_ONEFILE_START", L"KAPRIX_ONEFILE_DIRECTORY",
    L"KAPRIX_ONEFILE_EXECUTABLE", L"KAPRIX_ORIGINAL_ARGV0"};

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir(L"kaprix_faults");
    ASSERT_FALSE(dir.empty());
    temp = dir + L"\\temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), NULL));
  }
  void TearDown() override {
    EXPECT_TRUE(remove_tree(dir));
  }

  std::wstring make(const std::string& payload) {
    std::wstring exe = dir + L"\\app.exe";
    std::string error;
    EXPECT_TRUE(make_launcher_with_payload(base_launcher(), exe, payload, &error)) << error;
    return exe;
  }

  RunOptions options(const std::wstring& exe, const std::vector<std::wstring>& args,
                     const std::wstring& temp_folder) {
    std::vector<std::wstring> all = {exe};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions o;
    o.application = exe;
    o.command_line = build_command_line(all);
    o.use_environment = true;
    o.environment = environment_with_changes({L"TEMP=" + temp_folder, L"TMP=" + temp_folder},
                                             protocol_variables);
    o.timeout_ms = 60000;
    return o;
  }

  RunResult run(const std::wstring& exe, const std::vector<std::wstring>& args,
                const std::wstring& temp_folder) {
    RunResult r;
    EXPECT_TRUE(run_process(options(exe, args, temp_folder), &r)) << r.error;
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  std::vector<TreeEntry> tree(const std::wstring& root) {
    std::vector<TreeEntry> entries;
    std::string error;
    EXPECT_TRUE(list_tree(root, &entries, &error)) << error;
    return entries;
  }

  std::wstring dir;
  std::wstring temp;
};

// The child is ended from outside with a code of all 32 bits: the parent takes that
// code as its own and still removes the target directory.
TEST_F(Faults, ChildKilledFromOutsidePassesItsCodeOn) {
  std::wstring exe = make(payload_of(
      {{L"app_fault.dll", read_or_fail(app_path(L"app_fault.dll"))}, {L"data\\a.txt", "a"}}));
  std::wstring pid_file = dir + L"\\child.pid";
  RunResult r;
  bool ran = false;
  std::thread launcher([&] {
    ran = run_process(options(exe, {L"--pid-file=" + pid_file, L"--ms=30000"}, temp), &r);
  });

  std::string pid_text, error;
  for (int i = 0; i < 300 && !read_file(pid_file, &pid_text, &error); ++i) Sleep(100);
  const DWORD kill_code = 0xE1A2B3C4;
  bool killed = false;
  if (!pid_text.empty()) {
    HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, std::stoul(pid_text));
    if (child != NULL) {
      killed = TerminateProcess(child, kill_code) != 0;
      CloseHandle(child);
    }
  }
  launcher.join();
  ASSERT_TRUE(killed) << "child pid [" << pid_text << "]";
  ASSERT_TRUE(ran) << r.error;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, kill_code);
  EXPECT_EQ(r.out, "PID=" + pid_text + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.seconds, 20.0) << "the parent ends with its child, not after the sleep";
  EXPECT_TRUE(tree(temp).empty()) << "the parent cleans up after a killed child";
}

// The parent ended from outside while it unpacks: nobody is left to clean up, so the
// partly unpacked target directory stays (with its lock file, released, for a later
// run to remove both), and no child was started. The listing goes to the test log.
TEST_F(Faults, ParentKilledWhileUnpackingLeavesAPartialTarget) {
  // Sixteen files of 8 MiB in run-length blocks: a payload of a few KiB that still
  // takes the launcher a while to write out.
  const int parts = 16;
  const uint32_t part_size = 8u << 20;
  std::string main_library = read_or_fail(app_path(L"app_fault.dll"));
  std::string frame = zstd_frame_header(ZstdFrameOptions(), 0);
  std::string head = archive_name(u"app_fault.dll") + le64(main_library.size()) + main_library;
  for (size_t at = 0; at < head.size(); at += zstd_max_block_size)
    frame += zstd_raw_block(head.substr(at, zstd_max_block_size), false);
  for (int i = 0; i < parts; ++i) {
    std::u16string name = u"big\\part";
    name += static_cast<char16_t>(u'0' + i / 10);
    name += static_cast<char16_t>(u'0' + i % 10);
    name += u".bin";
    frame += zstd_raw_block(archive_name(name) + le64(part_size), false);
    for (uint32_t done = 0; done < part_size; done += zstd_max_block_size)
      frame += zstd_rle_block(static_cast<unsigned char>('a' + i), zstd_max_block_size, false);
  }
  frame += zstd_raw_block(archive_terminator(), true);
  std::wstring exe = make(payload_resource_bytes(frame));
  std::wstring pid_file = dir + L"\\child.pid";
  RunOptions o = options(exe, {L"--pid-file=" + pid_file}, temp);

  // Started by hand: the test needs the parent's handle while it runs.
  std::string error;
  EnvString block;
  ASSERT_TRUE(build_environment_block(o.environment, &block, &error)) << error;
  std::wstring command = o.command_line;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  DWORD started = GetTickCount();
  ASSERT_TRUE(CreateProcessW(exe.c_str(), &command[0], NULL, NULL, FALSE,
                             CREATE_UNICODE_ENVIRONMENT, &block[0], NULL, &si, &pi));
  CloseHandle(pi.hThread);

  // Killed once the third big file has been begun: well inside the unpacking,
  // whatever the speed of the machine. (Only attributes are asked for: the
  // launcher's open files admit no readers.)
  std::wstring target = temp + L"\\onefile_" + std::to_wstring(pi.dwProcessId) + L"_";
  std::wstring found;
  bool begun = false;
  for (int i = 0; i < 6000 && !begun; ++i) {
    if (found.empty()) {
      // The folder, not the lock file beside it.
      WIN32_FIND_DATAW data;
      HANDLE h = FindFirstFileW((target + L"*").c_str(), &data);
      if (h != INVALID_HANDLE_VALUE) {
        do {
          if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            found = temp + L"\\" + data.cFileName;
        } while (found.empty() && FindNextFileW(h, &data));
        FindClose(h);
      }
    }
    begun = !found.empty() &&
            GetFileAttributesW((found + L"\\big\\part02.bin").c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!begun) Sleep(1);
  }
  const DWORD kill_code = 77;
  bool killed = TerminateProcess(pi.hProcess, kill_code) != 0;
  DWORD after_ms = GetTickCount() - started;
  WaitForSingleObject(pi.hProcess, 10000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  ASSERT_TRUE(begun) << "the unpacking never reached the third big file";
  ASSERT_TRUE(killed);
  EXPECT_EQ(code, kill_code);

  // Whatever was written stays; a moment later still.
  Sleep(1000);
  std::vector<TreeEntry> left = tree(temp);
  unsigned long long bytes = 0;
  size_t count = 0;
  std::string listing;
  for (const TreeEntry& e : left) {
    if (e.is_directory) continue;
    ++count;
    bytes += e.size;
    listing += "  " + utf8(e.name) + " " + std::to_string(e.size) + "\n";
  }
  printf("killed %lu ms after the start; left (%zu of %d files, %llu bytes):\n%s", after_ms, count,
         parts + 1, bytes, listing.c_str());
  ASSERT_FALSE(left.empty());
  EXPECT_TRUE(left[0].is_directory);
  EXPECT_EQ(temp + L"\\" + left[0].name, found);
  EXPECT_TRUE(path_exists(found + L"\\app_fault.dll"));
  EXPECT_LT(bytes, main_library.size() + static_cast<unsigned long long>(parts) * part_size)
      << "the unpacking was stopped part way";
  EXPECT_FALSE(path_exists(pid_file)) << "no child may have been started";
}

// Twenty copies of one executable started together: twenty target directories, each
// application in its own, all removed at the end.
TEST_F(Faults, TwentyLaunchesAtOnceKeepToTheirOwnDirectories) {
  std::string main_library = read_or_fail(app_path(L"app_echo.dll"));
  std::vector<File> files = {{L"app_echo.dll", main_library},
                             {L"lib\\one.txt", "one"},
                             {L"lib\\deep\\two.bin", pattern(70000, 2)},
                             {L"empty.txt", ""}};
  std::wstring exe = make(payload_of(files));
  std::vector<std::string> want;
  for (const File& f : files) want.push_back(file_line(utf8(f.name), f.content));
  std::sort(want.begin(), want.end());

  const int launches = 20;
  std::vector<char> ran;
  std::vector<RunResult> results = run_together(options(exe, {L"--list"}, temp), launches, &ran);

  std::set<std::string> directories;
  for (int i = 0; i < launches; ++i) {
    SCOPED_TRACE("launch " + std::to_string(i));
    const RunResult& r = results[i];
    ASSERT_TRUE(ran[i]) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.err, "");
    std::string own = field(r.out, "DLL_DIRECTORY");
    EXPECT_TRUE(starts_with(own, utf8(temp) + "\\onefile_" + std::to_string(r.process_id) + "_"))
        << own;
    EXPECT_EQ(field(r.out, "KAPRIX_ONEFILE_PARENT"), std::to_string(r.process_id));
    EXPECT_EQ(lines_starting(r.out, "FILE=["), want);
    directories.insert(own);
  }
  EXPECT_EQ(directories.size(), static_cast<size_t>(launches));
  EXPECT_TRUE(tree(temp).empty());
}

// ---- cases on drives prepared by run_mount_faults.sh --------------------------

class Mounted : public Faults {};

// TEMP on a small drive and a payload larger than the drive: the write that finds the
// disk full is reported with the system's code and text, and what was written stays.
TEST_F(Mounted, FullDiskWhileUnpacking) {
  std::wstring full_temp = env(L"KAPRIX_FAULT_FULL_TEMP");
  if (full_temp.empty())
    GTEST_SKIP() << "needs KAPRIX_FAULT_FULL_TEMP (a folder on a 2 MiB drive; run_mount_faults.sh)";
  std::string main_library = read_or_fail(app_path(L"app_echo.dll"));
  std::string big = pattern(4u << 20, 7);
  std::wstring exe =
      make(payload_of({{L"app_echo.dll", main_library}, {L"big.bin", big}, {L"after.txt", "x"}}));
  RunResult r = run(exe, {}, full_temp);

  std::string text = system_text(ERROR_DISK_FULL);
  printf("system text for %ld: [%s]\n", static_cast<long>(ERROR_DISK_FULL), text.c_str());
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error, couldn't unpack file to target path. ([Error 112] " + text + ")\n");

  std::vector<TreeEntry> left = tree(full_temp);
  ASSERT_FALSE(left.empty());
  std::wstring target = left[0].name;
  EXPECT_TRUE(starts_with(utf8(target), "onefile_" + std::to_string(r.process_id) + "_"));
  std::string error, got;
  EXPECT_TRUE(read_file(full_temp + L"\\" + target + L"\\app_echo.dll", &got, &error)) << error;
  EXPECT_TRUE(got == main_library) << "the main library was written whole before the disk filled";
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW((full_temp + L"\\" + target + L"\\big.bin").c_str(),
                                   GetFileExInfoStandard, &data));
  unsigned long long size =
      (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  printf("big.bin stopped at %llu of %zu bytes\n", size, big.size());
  EXPECT_LT(size, big.size());
  EXPECT_FALSE(path_exists(full_temp + L"\\" + target + L"\\after.txt"));
  remove_tree(full_temp + L"\\" + target);
}

// A temporary folder in which nothing can be created: the target directory cannot be
// made, which comes to light when its first file is opened; nothing is written.
void expect_nothing_created(const std::wstring& folder, const RunResult& r) {
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
  std::string prefix =
      "Error, failed to open '" + utf8(folder) + "\\onefile_" + std::to_string(r.process_id) + "_";
  EXPECT_TRUE(starts_with(r.err, prefix)) << r.err;
  EXPECT_TRUE(ends_with(r.err, "\\app_echo.dll' for writing.\n")) << r.err;
  std::vector<TreeEntry> entries;
  std::string error;
  EXPECT_TRUE(list_tree(folder, &entries, &error)) << error;
  EXPECT_TRUE(entries.empty());
}

TEST_F(Mounted, ReadOnlyDrive) {
  std::wstring folder = env(L"KAPRIX_FAULT_READONLY_TEMP");
  if (folder.empty())
    GTEST_SKIP()
        << "needs KAPRIX_FAULT_READONLY_TEMP (a folder on a read-only drive; run_mount_faults.sh)";
  std::wstring exe = make(payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}}));
  expect_nothing_created(folder, run(exe, {}, folder));
}

TEST_F(Mounted, ReadOnlyFolder) {
  std::wstring folder = env(L"KAPRIX_FAULT_READONLY_FOLDER");
  if (folder.empty())
    GTEST_SKIP() << "needs KAPRIX_FAULT_READONLY_FOLDER (a folder without write permission; "
                    "run_mount_faults.sh "
                    "skips it when the user bypasses permissions, as root does)";
  std::wstring exe = make(payload_of({{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}}));
  expect_nothing_created(folder, run(exe, {}, folder));
}

}  // namespace
