// The stable folder end to end: a cache-mode launcher packed with the stable
// folder runs every version of its application from
// %LOCALAPPDATA%\<company>\<product>\onefile_app. The first start and the
// repeat starts, an update swapped in, an old version running while a new one
// starts, two first starts of different versions at once, a damaged folder
// repaired, what the swap must never remove, a copy started by the
// application, and the path a program entry's process gets in each mode.
// (The swap stopped at each of its steps is in tests/faults.)
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_common.h"
#include "launcher_resource.h"

using namespace kaprix_test;
using namespace kaprix_e2e;

namespace {

class StableFolder : public KeptFolderTest {
 protected:
  void SetUp() override {
    KeptFolderTest::SetUp();
    use_company(L"Kaprix Stable Tests", L"Stable E2E");
  }

  // A launcher of this product at VERSION: cache mode, with (or, in temp or
  // plain cache mode, without) the stable folder, for a library or a program.
  std::wstring make_version(const std::string& payload, const std::wstring& version,
                            const std::wstring& name, unsigned mode = 1, bool stable_folder = true,
                            unsigned entry_kind = 0, const std::wstring& product_name = L"") {
    SettingsRecord settings;
    settings.mode = mode;
    settings.flags = stable_folder ? 2 : 0;
    settings.entry_kind = entry_kind;
    settings.company = L"Kaprix Stable Tests";
    settings.product = product_name.empty() ? L"Stable E2E" : product_name;
    settings.version = version;
    return make_with_settings(payload, settings_record_bytes(settings), name);
  }

  // app_echo first, then a few files that differ between versions.
  std::vector<File> echo_files(const std::string& version) {
    return {{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))},
            {L"lib\\version.txt", version},
            {L"lib\\deep\\data.bin", std::string(70000, version[0])}};
  }

  // What the folder holds, its completion record left out.
  static std::vector<std::string> files_in(const std::wstring& folder) {
    return file_lines_under(folder, L".kaprix-complete");
  }

  RunResult run_listing(const std::wstring& exe) {
    RunResult r = run(exe, {L"--list"});
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    return r;
  }

  // Only the stable folder and its lock are left of ours.
  void expect_only_the_stable_folder(const std::vector<std::wstring>& others = {}) {
    std::vector<std::wstring> want = {L"onefile_app", L"onefile_app.lock"};
    want.insert(want.end(), others.begin(), others.end());
    EXPECT_EQ(names_in(product), sorted(want));
  }
};

}  // namespace

// The first start fills the stable folder (through this build's versioned
// folder, renamed into place); a repeat start runs from the very same files;
// an update replaces them in the same place, and so does going back to the
// older build. The application's own data beside the folder stays.
TEST_F(StableFolder, EveryVersionRunsFromOneFolder) {
  std::vector<File> one = echo_files("1"), two = echo_files("2");
  std::string payload_one = payload_of(one), payload_two = payload_of(two);
  std::wstring v1 = make_version(payload_one, L"1.0.0.0", L"v1.exe");
  std::wstring v2 = make_version(payload_two, L"2.0.0.0", L"v2.exe");

  RunResult first = run_listing(v1);
  EXPECT_EQ(field(first.out, "DLL_DIRECTORY"), utf8(stable));
  EXPECT_EQ(files_listed(first), listing_of(one));
  expect_only_the_stable_folder();
  EXPECT_TRUE(leftovers().empty());

  std::string error;
  ASSERT_TRUE(write_file(stable + L"\\added.txt", "added", &error)) << error;
  RunResult again = run_listing(v1);
  EXPECT_EQ(field(again.out, "DLL_DIRECTORY"), utf8(stable));
  EXPECT_TRUE(path_exists(stable + L"\\added.txt")) << "a repeat start unpacked anew";

  // The application's own data beside the folder.
  ASSERT_TRUE(write_file(product + L"\\settings.ini", "[app]", &error)) << error;
  ASSERT_TRUE(CreateDirectoryW((product + L"\\app").c_str(), NULL));
  ASSERT_TRUE(write_file(product + L"\\app\\notes.txt", "mine", &error)) << error;
  const std::vector<std::wstring> own_data = {L"app", L"settings.ini"};

  RunResult update = run_listing(v2);
  EXPECT_EQ(field(update.out, "DLL_DIRECTORY"), utf8(stable));
  EXPECT_EQ(files_listed(update), listing_of(two));
  EXPECT_EQ(files_in(stable), listing_of(two)) << "the old version's files are gone";
  expect_only_the_stable_folder(own_data);

  RunResult back = run_listing(v1);
  EXPECT_EQ(field(back.out, "DLL_DIRECTORY"), utf8(stable));
  EXPECT_EQ(files_in(stable), listing_of(one));
  expect_only_the_stable_folder(own_data);
  EXPECT_EQ(read_or_fail(product + L"\\settings.ini"), "[app]");
  EXPECT_EQ(read_or_fail(product + L"\\app\\notes.txt"), "mine");
}

// While the old version runs from the stable folder, a new one cannot take
// its place: it runs from its own versioned folder, and the old one's files
// stay exactly as they were. The first start after the old run has ended
// swaps the new version in without unpacking it again.
TEST_F(StableFolder, OldVersionRunningWhileANewOneStarts) {
  std::vector<File> old_files = {{L"app_sleep.dll", read_or_fail(app_path(L"app_sleep.dll"))},
                                 {L"data.txt", "old data"}};
  std::vector<File> new_files = echo_files("2");
  std::string new_payload = payload_of(new_files);
  std::wstring v1 = make_version(payload_of(old_files), L"1.0.0.0", L"v1.exe");
  std::wstring v2 = make_version(new_payload, L"2.0.0.0", L"v2.exe");
  std::wstring versioned = product + L"\\" + folder_name(new_payload, L"2.0.0.0");

  // The old version installed, then running.
  ASSERT_EQ(run(v1, {L"--ms=0"}).exit_code, 0u);
  RunResult old_run;
  std::thread running([&] { old_run = run(v1, {L"--ms=5000"}); });
  bool started = wait_until_held(stable + L".lock", 30000);
  std::vector<std::string> old_before = files_in(stable);
  RunResult during = run_listing(v2);
  std::vector<std::string> old_after = files_in(stable);
  FILETIME versioned_made = {};
  WIN32_FILE_ATTRIBUTE_DATA data;
  bool versioned_there =
      GetFileAttributesExW((versioned + L"\\app_echo.dll").c_str(), GetFileExInfoStandard, &data);
  versioned_made = data.ftLastWriteTime;
  running.join();
  ASSERT_TRUE(started) << "the old version never ran";

  EXPECT_EQ(old_run.exit_code, 0u);
  EXPECT_EQ(old_run.out, "sleeping 5000\nslept 5000\n");
  EXPECT_EQ(old_before, listing_of(old_files));
  EXPECT_EQ(old_after, old_before) << "the old version's files were touched while it ran";
  EXPECT_EQ(field(during.out, "DLL_DIRECTORY"), utf8(versioned));
  EXPECT_EQ(files_listed(during), listing_of(new_files));
  EXPECT_TRUE(versioned_there);

  RunResult after = run_listing(v2);
  EXPECT_EQ(field(after.out, "DLL_DIRECTORY"), utf8(stable));
  EXPECT_EQ(files_listed(after), listing_of(new_files));
  ASSERT_TRUE(
      GetFileAttributesExW((stable + L"\\app_echo.dll").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(CompareFileTime(&versioned_made, &data.ftLastWriteTime), 0)
      << "the versioned folder was moved into place, not unpacked again";
  expect_only_the_stable_folder();
}

// Two first starts of different versions at once (in a few rounds, since
// which of them gets where first varies): each runs its own files whole, from
// the stable folder or its own versioned one (both from the stable folder when
// one ended before the other's swap), and the next start of either leaves the
// stable folder holding it and nothing else.
TEST_F(StableFolder, TwoFirstStartsOfDifferentVersionsAtOnce) {
  std::vector<File> one = echo_files("1"), two = echo_files("2");
  one.push_back({L"big.bin", std::string(3u << 20, 'a')});
  two.push_back({L"big.bin", std::string(3u << 20, 'b')});
  std::string payload_one = payload_of(one), payload_two = payload_of(two);
  std::wstring v1 = make_version(payload_one, L"1.0.0.0", L"v1.exe");
  std::wstring v2 = make_version(payload_two, L"2.0.0.0", L"v2.exe");
  const std::set<std::string> folders_one = {
      utf8(stable), utf8(product + L"\\" + folder_name(payload_one, L"1.0.0.0"))};
  const std::set<std::string> folders_two = {
      utf8(stable), utf8(product + L"\\" + folder_name(payload_two, L"2.0.0.0"))};
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(remove_tree(company));
    RunResult first, second;
    std::thread other([&] { second = run(v2, {L"--list"}); });
    first = run(v1, {L"--list"});
    other.join();
    EXPECT_EQ(first.exit_code, 0u) << first.out << first.err;
    EXPECT_EQ(second.exit_code, 0u) << second.out << second.err;
    EXPECT_EQ(files_listed(first), listing_of(one));
    EXPECT_EQ(files_listed(second), listing_of(two));
    EXPECT_EQ(folders_one.count(field(first.out, "DLL_DIRECTORY")), 1u) << first.out;
    EXPECT_EQ(folders_two.count(field(second.out, "DLL_DIRECTORY")), 1u) << second.out;

    const std::wstring& next = round % 2 == 0 ? v2 : v1;
    RunResult settled = run_listing(next);
    EXPECT_EQ(field(settled.out, "DLL_DIRECTORY"), utf8(stable));
    EXPECT_EQ(files_in(stable), listing_of(round % 2 == 0 ? two : one));
    expect_only_the_stable_folder();
  }
}

// Whatever happened to the stable folder between two runs, a folder that no
// longer matches its record is not used: the next start unpacks the build
// anew and swaps it in, and the application gets every file whole.
TEST_F(StableFolder, DamagedFolderIsRepaired) {
  std::vector<File> files = echo_files("1");
  std::wstring exe = make_version(payload_of(files), L"1.0.0.0", L"v1.exe");
  std::string error;
  auto write = [&](const std::wstring& path, const std::string& bytes) {
    EXPECT_TRUE(write_file(path, bytes, &error)) << error;
  };
  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"a file emptied", [&] { write(stable + L"\\lib\\deep\\data.bin", ""); }},
      {"a file removed",
       [&] { EXPECT_TRUE(DeleteFileW((stable + L"\\lib\\version.txt").c_str())); }},
      {"the record removed",
       [&] { EXPECT_TRUE(DeleteFileW((stable + L"\\.kaprix-complete").c_str())); }},
      {"an empty folder",
       [&] {
         EXPECT_TRUE(remove_tree(stable));
         EXPECT_TRUE(CreateDirectoryW(stable.c_str(), NULL));
       }},
      {"a plain file at the folder's name",
       [&] {
         EXPECT_TRUE(remove_tree(stable));
         write(stable, "not a folder");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(field(run_listing(exe).out, "DLL_DIRECTORY"), utf8(stable));
    c.damage();
    RunResult repaired = run_listing(exe);
    EXPECT_EQ(field(repaired.out, "DLL_DIRECTORY"), utf8(stable));
    EXPECT_EQ(files_listed(repaired), listing_of(files));
    expect_only_the_stable_folder();
  }
}

// What a swap must never remove: the files a link inside the old version
// points to, and what a link planted at the stable folder's name points to.
// (Wine cannot remove a unix link to a folder: there the link, and the folder
// that holds it, stay until it is taken away; on Windows the link itself goes.)
TEST_F(StableFolder, SwapNeverFollowsALink) {
  std::vector<File> one = echo_files("1"), two = echo_files("2");
  std::wstring v1 = make_version(payload_of(one), L"1.0.0.0", L"v1.exe");
  std::wstring v2 = make_version(payload_of(two), L"2.0.0.0", L"v2.exe");
  std::wstring outside = dir + L"\\my documents";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), NULL));
  std::string error;
  ASSERT_TRUE(write_file(outside + L"\\letter.txt", "dear", &error)) << error;
  ASSERT_TRUE(write_file(outside + L"\\.kaprix-complete", "mine", &error)) << error;
  const std::vector<std::string> outside_files = {file_line(".kaprix-complete", "mine"),
                                                  file_line("letter.txt", "dear")};

  run_listing(v1);
  if (!make_unix_link(stable + L"\\lib\\link", outside)) GTEST_SKIP() << "no way to make a link";
  RunResult update = run_listing(v2);
  EXPECT_EQ(field(update.out, "DLL_DIRECTORY"), utf8(stable));
  EXPECT_EQ(files_listed(update), listing_of(two));
  EXPECT_EQ(file_lines_under(outside), outside_files);
  EXPECT_FALSE(path_exists(stable + L".old\\.kaprix-complete"))
      << "an old version cut short must not pass for complete";
  if (path_exists(stable + L".old")) {
    // Wine: the rest waits for the link to go; the next start finishes.
    EXPECT_TRUE(remove_unix_link(stable + L".old\\lib\\link"));
  }
  run_listing(v2);
  expect_only_the_stable_folder();

  // A link at the stable folder's name: never run from, nothing behind it
  // touched; the start runs from a folder of its own.
  ASSERT_TRUE(remove_tree(stable));
  ASSERT_TRUE(make_unix_link(stable, outside));
  for (int start = 0; start < 2; start++) {
    RunResult r = run_listing(v1);
    EXPECT_EQ(files_listed(r), listing_of(one));
    EXPECT_EQ(file_lines_under(outside), outside_files);
  }
  DWORD attributes = GetFileAttributesW(stable.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    EXPECT_TRUE(remove_unix_link(stable));
  }
  EXPECT_FALSE(path_exists(stable + L".old")) << "a link is never moved aside";
}

// A copy of the executable that the application starts runs from the stable
// folder too, checked and not unpacked again.
TEST_F(StableFolder, CopyStartedByTheApplication) {
  std::wstring exe = make_version(
      payload_of({{L"app_spawn.dll", read_or_fail(app_path(L"app_spawn.dll"))}, {L"x.bin", "x"}}),
      L"1.0.0.0", L"v1.exe");
  RunResult r = run(exe, {L"--again"});
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.err, "");
  std::string folder = utf8(stable);
  std::string seen = "]\nEXECUTABLE=[" + utf8(exe) + "]\nONEFILE_DIRS=[]\n";
  EXPECT_EQ(r.out, "ROLE=[first]\nDLL_DIRECTORY=[" + folder + seen +
                       "ROLE=[second]\nDLL_DIRECTORY=[" + folder + seen + "SECOND_EXIT=[0]\n");
  expect_only_the_stable_folder();
}

// The path of a program entry's process (the path Windows keys firewall
// rules, pins and autostart entries on) across three starts of one version
// and two updates, in each mode: new at every start in temp mode, new at every
// update in cache mode, one path throughout with the stable folder. The table
// goes to the test's output.
TEST_F(StableFolder, ProgramProcessPathAcrossStartsAndUpdates) {
  const wchar_t* program = L"prog_echo_gui.exe";
  const std::wstring versions[] = {L"1.0.0.0", L"1.0.0.0", L"1.0.0.0", L"2.0.0.0", L"3.0.0.0"};
  const struct {
    const char* name;
    unsigned mode;
    bool stable_folder;
  } modes[] = {{"temp", 0, false}, {"cache", 1, false}, {"cache, stable folder", 1, true}};
  std::string table = "start | version | " + std::string(modes[0].name);
  for (int m = 1; m < 3; m++) table += std::string(" | ") + modes[m].name;
  table += "\n";
  std::vector<std::string> paths[3];
  for (int m = 0; m < 3; m++) {
    SCOPED_TRACE(modes[m].name);
    std::wstring product_name = L"Path " + std::to_wstring(m);
    for (size_t start = 0; start < 5; start++) {
      std::string payload = payload_of({{program, read_or_fail(app_path(program))},
                                        {L"data\\version.txt", utf8(versions[start])}});
      std::wstring exe = make_version(payload, versions[start], L"tool.exe", modes[m].mode,
                                      modes[m].stable_folder, 1, product_name);
      RunResult r = run(exe, {L"--image"});
      EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
      std::string image = field(r.out, "IMAGE");
      EXPECT_EQ(image, field(r.out, "DLL_DIRECTORY") + "\\" + utf8(program));
      paths[m].push_back(image);
    }
  }
  for (size_t start = 0; start < 5; start++) {
    table += std::to_string(start + 1) + " | " + utf8(versions[start]);
    for (int m = 0; m < 3; m++) table += " | " + paths[m][start];
    table += "\n";
  }
  printf("%s", table.c_str());

  std::set<std::string> temp_paths(paths[0].begin(), paths[0].end());
  EXPECT_EQ(temp_paths.size(), 5u) << "temp mode: a fresh folder at every start";
  EXPECT_EQ(paths[1][0], paths[1][1]);
  EXPECT_EQ(paths[1][1], paths[1][2]);
  EXPECT_NE(paths[1][2], paths[1][3]) << "cache mode: another folder for another version";
  EXPECT_NE(paths[1][3], paths[1][4]);
  std::string stable_image = utf8(company + L"\\Path 2\\onefile_app\\") + utf8(program);
  for (const std::string& path : paths[2]) EXPECT_EQ(path, stable_image);
}
