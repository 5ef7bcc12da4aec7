// Cache mode end to end: a launcher that keeps its application in
// %LOCALAPPDATA%\<company>\<product>\onefile_<version>_<fingerprint> and runs it
// in its own process. First and repeat starts, every kind of damage a folder can
// suffer between runs, planted folders and links, many first starts at once,
// old versions and what must never be removed, the application's view, and the
// errors.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_common.h"
#include "raw_payload.h"

using namespace kaprix_test;
using namespace kaprix_e2e;

namespace {

std::wstring local_app_data() {
  wchar_t path[MAX_PATH];
  if (SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, path) != S_OK)
    return L"";
  return path;
}

// The folder a payload gets: its fingerprint is the SHA-256 that ends 10 bytes
// before the payload's end; the folder name carries its first 8 bytes.
std::wstring folder_name(const std::string& payload, const std::wstring& version = L"1.0.0.0") {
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

// A unix symbolic link made from inside Wine: Wine's CreateSymbolicLinkW makes
// nothing, but it starts unix programs, and such a link then shows as a
// reparse point. False when not under Wine or when the link did not appear.
// Waits until someone holds LOCK (a run from its folder has begun).
bool wait_until_held(const std::wstring& lock, DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 50) {
    if (holds_lock(lock)) return true;
    Sleep(50);
  }
  return false;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Output without the lines that differ between the modes by design.
std::string without_mode_lines(const std::string& out) {
  std::string kept;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size() - 1;
    std::string line = out.substr(at, end - at + 1);
    if (line.rfind("DLL_DIRECTORY=", 0) != 0 && line.rfind("KAPRIX_ONEFILE_PARENT", 0) != 0 &&
        line.rfind("KAPRIX_ONEFILE_START", 0) != 0)
      kept += line;
    at = end + 1;
  }
  return kept;
}

class Cache : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    base = helper_program(L"e2e_cache_launcher.exe");
    company = local_app_data() + L"\\Kaprix Tests";
    product = company + L"\\Cache E2E";
    ASSERT_FALSE(local_app_data().empty());
    ASSERT_TRUE(remove_tree(company));
  }
  void TearDown() override {
    EXPECT_TRUE(remove_tree(company));
    LauncherTest::TearDown();
  }

  // app_echo first, then a few files in folders.
  std::vector<File> app_files(const std::string& extra = "") {
    return {{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))},
            {L"lib\\one.txt", "one" + extra},
            {L"lib\\deep\\two.bin", std::string(70000, 't')},
            {L"empty.txt", ""}};
  }

  // What app_echo --list prints for FILES in the folder, with the record.
  static std::vector<std::string> listing_of(const std::vector<File>& files) {
    std::vector<std::string> lines;
    for (const File& f : files) lines.push_back(file_line(utf8(f.name), f.content));
    return lines;
  }

  // app_echo --list lines of a run, the completion record left out.
  static std::vector<std::string> app_files_seen(const RunResult& r) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_starting(r.out, "FILE=["))
      if (line.find("FILE=[.kaprix-complete]") != 0) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  static std::vector<std::string> sorted_lines(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // A run that must succeed, with app_echo listing its folder.
  RunResult run_listing(const std::wstring& exe, std::vector<std::wstring> args = {}) {
    args.push_back(L"--list");
    RunResult r = run(exe, args);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    return r;
  }

  std::wstring company;
  std::wstring product;
};

}  // namespace

// The first start unpacks into the product's folder and leaves nothing in TEMP;
// a later start runs from the very same files without unpacking again (a file
// the application added in between is still there).
TEST_F(Cache, FirstStartUnpacksLaterStartsReuse) {
  std::vector<File> files = app_files();
  std::string payload = payload_of(files);
  std::wstring exe = make(payload);
  std::wstring folder = product + L"\\" + folder_name(payload);

  RunResult first = run_listing(exe);
  EXPECT_EQ(field(first.out, "DLL_DIRECTORY"), utf8(folder));
  EXPECT_EQ(app_files_seen(first), sorted_lines(listing_of(files)));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(names_in(product), sorted({folder_name(payload), folder_name(payload) + L".lock"}));

  std::string error;
  ASSERT_TRUE(write_file(folder + L"\\added.txt", "added", &error)) << error;
  FILETIME before = {};
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(
      GetFileAttributesExW((folder + L"\\app_echo.dll").c_str(), GetFileExInfoStandard, &data));
  before = data.ftLastWriteTime;

  RunResult again = run_listing(exe);
  EXPECT_EQ(field(again.out, "DLL_DIRECTORY"), utf8(folder));
  EXPECT_TRUE(path_exists(folder + L"\\added.txt")) << "the folder was made anew";
  ASSERT_TRUE(
      GetFileAttributesExW((folder + L"\\app_echo.dll").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(CompareFileTime(&before, &data.ftLastWriteTime), 0);
  EXPECT_EQ(names_in(product), sorted({folder_name(payload), folder_name(payload) + L".lock"}));
}

// A payload damaged inside its data stops the first start with the decoder's
// message. Nothing appears at the final name (the staging folder never got its
// record, so it was never renamed into place), and the next sound start of the
// same build unpacks anew and removes what the failed start left.
TEST_F(Cache, DamagedPayloadNeverBecomesTheFolder) {
  std::vector<File> files = app_files();
  std::string good = payload_of(files);
  std::string damaged = good;
  damaged[damaged.size() / 2] ^= 0x55;
  // The fingerprint, near the end, is the sound build's.
  ASSERT_EQ(folder_name(damaged), folder_name(good));
  std::wstring folder = product + L"\\" + folder_name(good);

  RunResult r = run(make(damaged, L"damaged.exe"), {L"--list"});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "Error, couldn't decode attached data.\n");
  EXPECT_FALSE(path_exists(folder));
  // Beside the final folder's lock file (made before the folder is looked
  // for): the staging folder and its lock, both released.
  std::vector<std::wstring> left = names_in(product);
  left.erase(std::remove(left.begin(), left.end(), folder_name(good) + L".lock"), left.end());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind(folder_name(good) + L".", 0), 0u) << utf8(left[0]);
  EXPECT_EQ(left[1], left[0] + L".lock");
  EXPECT_FALSE(holds_lock(product + L"\\" + left[1]));

  RunResult again = run_listing(make(good, L"good.exe"));
  EXPECT_EQ(field(again.out, "DLL_DIRECTORY"), utf8(folder));
  EXPECT_EQ(app_files_seen(again), sorted_lines(listing_of(files)));
  EXPECT_EQ(names_in(product), sorted({folder_name(good), folder_name(good) + L".lock"}));
}

// Failed first starts do not pile up staging folders: a start that fails
// removes, before it ends, the staging folders earlier failed starts left, so
// that only its own stays.
TEST_F(Cache, FailedFirstStartsDoNotPileUp) {
  std::string damaged = payload_of(app_files());
  damaged[damaged.size() / 2] ^= 0x55;
  std::wstring exe = make(damaged, L"damaged.exe");
  std::vector<std::wstring> previous;
  for (int attempt = 0; attempt < 3; attempt++) {
    SCOPED_TRACE(attempt);
    RunResult r = run(exe, {});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, couldn't decode attached data.\n");
    std::vector<std::wstring> left = names_in(product);
    left.erase(std::remove(left.begin(), left.end(), folder_name(damaged) + L".lock"), left.end());
    // This start's staging folder and its lock, and nothing of an earlier one.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_NE(left[0].find(L"." + std::to_wstring(r.process_id) + L"_"), std::wstring::npos)
        << utf8(left[0]);
    EXPECT_EQ(left[1], left[0] + L".lock");
    EXPECT_NE(left, previous);
    previous = left;
  }
}

// The application's contract is the one it has in temp mode: the same
// arguments (the full path first, the rest as given), the same variables for
// the executable's folder and the first argument as typed, the same exit codes
// in all 32 bits, the same places for its DLLs, and KAPRIX_ONEFILE_PARENT names
// the process the user started (in cache mode the application's own: there is
// no second process). By design it differs only in the folder it runs from
// and in KAPRIX_ONEFILE_START (not set).
TEST_F(Cache, SameContractAsTempMode) {
  std::string dep = read_or_fail(app_path(L"dep_lib.dll"));
  std::string needs = read_or_fail(app_path(L"app_needs_dep.dll"));
  const std::string echo = payload_of(app_files());
  const std::string dep_beside =
      payload_of({{L"bin\\app_needs_dep.dll", needs}, {L"bin\\dep_lib.dll", dep}});
  const std::string dep_at_top =
      payload_of({{L"bin\\app_needs_dep.dll", needs}, {L"dep_lib.dll", dep}});
  const std::string dep_missing = payload_of({{L"app_needs_dep.dll", needs}});
  std::wstring elsewhere = dir + L"\\elsewhere";
  ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), NULL));
  std::string error;
  ASSERT_TRUE(write_file(elsewhere + L"\\dep_lib.dll", dep, &error)) << error;

  const struct {
    const char* what;
    const std::string* payload;
    std::wstring line;  // after the first token
    bool cwd_elsewhere;
  } cases[] = {
      {"no arguments", &echo, L"", false},
      {"blanks, quotes, backslashes, patterns, empty ones", &echo,
       build_command_line(
           {L"a b", L"say \"hi\"", L"trail\\", L"two\\\\", L"*.txt", L"", L"\x00E9\xD83D\xDE00"}),
       false},
      {"unusual quoting", &echo, L"\"a b\"c d\"e f\" a\\\\\\\"b \"open to the end ", false},
      {"exit code -1", &echo, L"--exit=-1", false},
      {"exit code with the high bit", &echo, L"--exit=0xC0000005", false},
      {"exit code 0x80000000", &echo, L"--exit=0x80000000", false},
      {"current folder shown", &echo, L"--cwd", true},
      {"dependency beside the main library", &dep_beside, L"--exit=4", false},
      {"dependency at the folder's top", &dep_at_top, L"--exit=4", false},
      {"dependency only in the current folder", &dep_missing, L"--exit=4", true},
  };
  std::wstring temp_base = base_launcher();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult result[2];
    std::wstring folder[2] = {dir + L"\\temp mode", dir + L"\\cache mode"};
    for (int mode = 0; mode < 2; mode++) {
      CreateDirectoryW(folder[mode].c_str(), NULL);
      base = mode == 0 ? temp_base : helper_program(L"e2e_cache_launcher.exe");
      std::wstring exe = make_at(*c.payload, folder[mode] + L"\\app.exe");
      Launch l;
      l.exact_line = true;
      l.command_line = c.line.empty() ? L"app" : L"app " + c.line;
      l.cwd = c.cwd_elsewhere ? elsewhere : folder[mode];
      result[mode] = start(exe, l);
      RunResult& r = result[mode];
      // Folder-specific text made comparable.
      r.out =
          replaced(replaced(r.out, utf8(exe), "<exe>"), utf8(short_path(folder[mode])), "<folder>");
      r.out = replaced(r.out, utf8(folder[mode]), "<folder>");
    }
    const RunResult& t = result[0];
    const RunResult& k = result[1];
    EXPECT_EQ(k.exit_code, t.exit_code);
    EXPECT_EQ(k.err, t.err);
    EXPECT_EQ(without_mode_lines(k.out), without_mode_lines(t.out));
    if (c.payload == &echo) {
      // The process the user started, in both: in cache mode that is the
      // application's own process.
      EXPECT_EQ(field(k.out, "KAPRIX_ONEFILE_PARENT"), std::to_string(k.process_id));
      EXPECT_EQ(field(t.out, "KAPRIX_ONEFILE_PARENT"), std::to_string(t.process_id));
      EXPECT_EQ(field(k.out, "KAPRIX_ONEFILE_START"), "<unset>");
      EXPECT_EQ(field(k.out, "KAPRIX_ORIGINAL_ARGV0"), "app");
      EXPECT_EQ(field(k.out, "KAPRIX_ONEFILE_DIRECTORY"), "<folder>");
      EXPECT_EQ(field(k.out, "DLL_DIRECTORY"), utf8(product + L"\\" + folder_name(echo)));
    }
  }
  EXPECT_TRUE(leftovers().empty());
}

// Whatever happened to the folder between two runs, a folder that no longer
// matches its record (or has none) is never used: the next start unpacks anew
// into a staging folder and puts it in place, and the application gets every
// file whole.
TEST_F(Cache, DamagedFoldersAreUnpackedAnew) {
  std::vector<File> files = app_files();
  std::string payload = payload_of(files);
  std::string other_payload = payload_of(app_files("other"));
  std::wstring exe = make(payload);
  std::wstring name = folder_name(payload);
  std::wstring folder = product + L"\\" + name;
  std::wstring record = folder + L"\\.kaprix-complete";
  std::string error;
  auto write = [&](const std::wstring& path, const std::string& bytes) {
    EXPECT_TRUE(write_file(path, bytes, &error)) << error;
  };
  auto flip_record_byte = [&](size_t at_from_end) {
    std::string bytes = read_or_fail(record);
    bytes[bytes.size() - at_from_end] ^= 1;
    write(record, bytes);
  };
  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"a file emptied", [&] { write(folder + L"\\lib\\deep\\two.bin", ""); }},
      {"a file one byte short",
       [&] { write(folder + L"\\lib\\deep\\two.bin", std::string(69999, 't')); }},
      {"a file one byte longer", [&] { write(folder + L"\\lib\\one.txt", "one!"); }},
      {"a file removed", [&] { EXPECT_TRUE(DeleteFileW((folder + L"\\empty.txt").c_str())); }},
      {"the main library removed",
       [&] { EXPECT_TRUE(DeleteFileW((folder + L"\\app_echo.dll").c_str())); }},
      {"half deleted: a subfolder gone", [&] { EXPECT_TRUE(remove_tree(folder + L"\\lib")); }},
      {"every file removed, the folders kept (a temp cleaner)",
       [&] {
         for (const wchar_t* f : {L"\\app_echo.dll", L"\\lib\\one.txt", L"\\lib\\deep\\two.bin",
                                  L"\\empty.txt", L"\\.kaprix-complete"})
           EXPECT_TRUE(DeleteFileW((folder + f).c_str()));
       }},
      {"a file replaced by a folder",
       [&] {
         EXPECT_TRUE(DeleteFileW((folder + L"\\empty.txt").c_str()));
         EXPECT_TRUE(CreateDirectoryW((folder + L"\\empty.txt").c_str(), NULL));
       }},
      {"the record removed", [&] { EXPECT_TRUE(DeleteFileW(record.c_str())); }},
      {"the record cut short",
       [&] {
         std::string bytes = read_or_fail(record);
         write(record, bytes.substr(0, bytes.size() - 1));
       }},
      {"the record's hash damaged", [&] { flip_record_byte(1); }},
      {"the record's count damaged", [&] { flip_record_byte(9); }},
      {"the record of another build",
       [&] {
         // Everything in place, but the record names another fingerprint
         // (its hash made to fit, FNV-1a 64 as the record uses it).
         std::string bytes = read_or_fail(record);
         bytes[8] ^= 0xFF;
         uint64_t hash = 0xcbf29ce484222325ull;
         for (size_t i = 0; i + 8 < bytes.size(); i++)
           hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ull;
         for (int i = 0; i < 8; i++)
           bytes[bytes.size() - 8 + i] = static_cast<char>(hash >> (8 * i));
         write(record, bytes);
       }},
      {"a planted folder of the right name with another build's files",
       [&] {
         EXPECT_TRUE(remove_tree(folder));
         std::wstring other = make(other_payload, L"other.exe");
         RunResult r = run(other, {});
         EXPECT_EQ(r.exit_code, 0u);
         std::wstring planted = product + L"\\" + folder_name(other_payload);
         EXPECT_TRUE(MoveFileW(planted.c_str(), folder.c_str()));
       }},
      {"an empty folder",
       [&] {
         EXPECT_TRUE(remove_tree(folder));
         EXPECT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
       }},
      {"a plain file at the folder's name",
       [&] {
         EXPECT_TRUE(remove_tree(folder));
         write(folder, "not a folder");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult first = run_listing(exe);
    ASSERT_EQ(field(first.out, "DLL_DIRECTORY"), utf8(folder));
    c.damage();
    RunResult repaired = run_listing(exe);
    EXPECT_EQ(field(repaired.out, "DLL_DIRECTORY"), utf8(folder));
    EXPECT_EQ(app_files_seen(repaired), sorted_lines(listing_of(files)));
    EXPECT_EQ(names_in(product), sorted({name, name + L".lock"}));
  }
}

// A link planted at the folder's name, pointing at the user's own files:
// never used, and nothing it points to is touched. (Wine cannot remove a unix
// link to a folder, so the link stays and the run uses its own staging folder;
// on Windows the link itself is removed.)
TEST_F(Cache, LinkAtTheFolderNameIsNeverFollowed) {
  std::vector<File> files = app_files();
  std::string payload = payload_of(files);
  std::wstring exe = make(payload);
  std::wstring outside = dir + L"\\my documents";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), NULL));
  std::string error;
  ASSERT_TRUE(write_file(outside + L"\\letter.txt", "dear", &error)) << error;
  ASSERT_TRUE(write_file(outside + L"\\.kaprix-complete", "mine", &error)) << error;
  ASSERT_TRUE(CreateDirectoryW(company.c_str(), NULL));
  ASSERT_TRUE(CreateDirectoryW(product.c_str(), NULL));
  std::wstring folder = product + L"\\" + folder_name(payload);
  if (!make_unix_link(folder, outside)) GTEST_SKIP() << "no way to make a link here";

  for (int run_number = 0; run_number < 2; run_number++) {
    RunResult r = run_listing(exe);
    EXPECT_EQ(app_files_seen(r), sorted_lines(listing_of(files)));
    std::vector<TreeEntry> left;
    ASSERT_TRUE(list_tree(outside, &left, &error)) << error;
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].name, L".kaprix-complete");
    EXPECT_EQ(left[0].hash, fnv1a64("mine"));
    EXPECT_EQ(left[1].name, L"letter.txt");
    EXPECT_EQ(left[1].hash, fnv1a64("dear"));
  }
  EXPECT_TRUE(remove_unix_link(folder));
}

// Twenty first starts at once: exactly one staging folder becomes the cache
// folder, every application runs from a complete folder, and when all have
// ended one folder remains.
TEST_F(Cache, TwentyFirstStartsAtOnce) {
  std::vector<File> files = app_files();
  files.push_back({L"lib\\big.bin", std::string(3u << 20, 'b')});
  std::string payload = payload_of(files);
  std::wstring exe = make(payload);
  std::wstring name = folder_name(payload);

  const int launches = 20;
  RunOptions o;
  o.application = exe;
  o.command_line = build_command_line({exe, L"--list"});
  o.use_environment = true;
  o.environment = environment_with_changes({L"TEMP=" + temp, L"TMP=" + temp}, {});
  o.timeout_ms = 120000;
  std::vector<char> ran;
  std::vector<RunResult> results = run_together(o, launches, &ran);

  std::set<std::string> folders;
  for (int i = 0; i < launches; ++i) {
    SCOPED_TRACE("launch " + std::to_string(i));
    const RunResult& r = results[i];
    ASSERT_TRUE(ran[i]) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(app_files_seen(r), sorted_lines(listing_of(files)));
    folders.insert(field(r.out, "DLL_DIRECTORY"));
  }
  EXPECT_EQ(folders, std::set<std::string>{utf8(product + L"\\" + name)});
  EXPECT_EQ(names_in(product), sorted({name, name + L".lock"}));
  EXPECT_TRUE(leftovers().empty());
}

// Other versions and other builds of the same product are removed by a later
// start once no process runs from them; what is not ours (the application's
// own data beside them, names that only look like ours, a folder of ours
// without its lock file) is never touched, and a link inside a removed
// folder is not followed.
TEST_F(Cache, OldVersionsGoOnlyWhenUnused) {
  std::string payload_a = payload_of(app_files("a"));
  std::string payload_b = payload_of(app_files("b"));
  std::wstring exe_a = make(payload_a, L"a.exe");
  std::wstring exe_b = make(payload_b, L"b.exe");
  base = helper_program(L"e2e_cache_launcher_v2.exe");
  std::wstring exe_a2 = make(payload_a, L"a2.exe");
  std::wstring a = folder_name(payload_a), b = folder_name(payload_b);
  std::wstring a2 = folder_name(payload_a, L"2.0.0.0");

  run_listing(exe_a);
  EXPECT_EQ(names_in(product), sorted({a, a + L".lock"}));

  // Not ours, or not provably ours: all of it stays.
  std::string error;
  const std::vector<std::wstring> foreign_folders = {L"logs", L"onefile_1.0.0.0_0123456789abcdef",
                                                     L"onefile_1.0-beta_0123456789abcdef",
                                                     L"onefile_1.0.0.0_FEDCBA9876543210"};
  for (const std::wstring& f : foreign_folders) {
    ASSERT_TRUE(CreateDirectoryW((product + L"\\" + f).c_str(), NULL));
    ASSERT_TRUE(write_file(product + L"\\" + f + L"\\keep.txt", "keep", &error)) << error;
  }
  ASSERT_TRUE(write_file(product + L"\\settings.ini", "[app]", &error)) << error;
  ASSERT_TRUE(write_file(product + L"\\onefile_1.0.0.0_0123456789abcdef.lck", "", &error)) << error;
  // A lock file of ours whose folder is gone: removed.
  ASSERT_TRUE(write_file(product + L"\\onefile_0.9_fedcba9876543210.lock", "", &error)) << error;
  // A link inside the old folder, to files of the user's.
  std::wstring outside = dir + L"\\outside";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), NULL));
  ASSERT_TRUE(write_file(outside + L"\\precious.txt", "precious", &error)) << error;
  bool linked = make_unix_link(product + L"\\" + a + L"\\lib\\link", outside);

  std::vector<std::wstring> foreign = {L"settings.ini", L"onefile_1.0.0.0_0123456789abcdef.lck"};
  foreign.insert(foreign.end(), foreign_folders.begin(), foreign_folders.end());
  auto expect_product = [&](std::vector<std::wstring> ours, const char* when) {
    ours.insert(ours.end(), foreign.begin(), foreign.end());
    EXPECT_EQ(names_in(product), sorted(ours)) << when;
  };

  run_listing(exe_b);
  if (linked) {
    // Wine cannot remove a link to a folder: the old folder stays, and so does
    // its lock file, for a later start to try again.
    expect_product({a, a + L".lock", b, b + L".lock"}, "after b, a holding a link");
    EXPECT_FALSE(path_exists(product + L"\\" + a + L"\\.kaprix-complete"))
        << "a folder cut short must not pass for complete";
  } else {
    expect_product({b, b + L".lock"}, "after b");
  }
  EXPECT_EQ(read_or_fail(outside + L"\\precious.txt"), "precious");
  for (const std::wstring& f : foreign_folders)
    EXPECT_EQ(read_or_fail(product + L"\\" + f + L"\\keep.txt"), "keep");
  // Take the link away as Wine cannot; then a later start finishes the job.
  if (linked) {
    EXPECT_TRUE(remove_unix_link(product + L"\\" + a + L"\\lib\\link"));
  }

  // Another version: the b build goes, and so does the emptied a folder.
  run_listing(exe_a2);
  expect_product({a2, a2 + L".lock"}, "after a2");
}

// A folder some process runs from stays, whatever version starts meanwhile;
// the first start after that process ended removes it.
TEST_F(Cache, FoldersInUseStay) {
  std::string sleeper = payload_of(
      {{L"app_sleep.dll", read_or_fail(app_path(L"app_sleep.dll"))}, {L"data.txt", "data"}});
  std::wstring exe_sleep = make(sleeper, L"sleep.exe");
  base = helper_program(L"e2e_cache_launcher_v2.exe");
  std::wstring exe_other = make(payload_of(app_files()), L"other.exe");
  std::wstring held = folder_name(sleeper);
  std::wstring other = folder_name(payload_of(app_files()), L"2.0.0.0");

  RunResult long_run;
  std::thread running([&] { long_run = run(exe_sleep, {L"--ms=4000"}); });
  bool started = wait_until_held(product + L"\\" + held + L".lock", 30000);
  EXPECT_TRUE(started);
  run_listing(exe_other);
  if (started) {
    EXPECT_EQ(names_in(product), sorted({held, held + L".lock", other, other + L".lock"}));
  }
  running.join();
  EXPECT_EQ(long_run.exit_code, 0u);
  EXPECT_EQ(long_run.out, "sleeping 4000\nslept 4000\n");
  run_listing(exe_other);
  EXPECT_EQ(names_in(product), sorted({other, other + L".lock"}));
}

// A repeat start leaves the sweep out while nothing has appeared beside its
// folder since a sweep found nothing left to remove; whatever appears later
// (here: a lock file of ours whose folder is gone) is removed by the next
// start. The product folder's time is what tells: set back by hand, the
// leftover stays until the folder changes again.
TEST_F(Cache, RepeatStartSweepsWhatAppearedSinceTheLastSweep) {
  std::string payload = payload_of(app_files());
  std::wstring exe = make(payload, L"app.exe");
  std::wstring own = folder_name(payload);
  const std::vector<std::wstring> ours = {own, own + L".lock"};
  std::wstring leftover = product + L"\\onefile_0.9_fedcba9876543210.lock";
  std::string error;

  run_listing(exe);
  run_listing(exe);
  EXPECT_EQ(names_in(product), sorted(ours));

  ASSERT_TRUE(write_file(leftover, "", &error)) << error;
  run_listing(exe);
  EXPECT_EQ(names_in(product), sorted(ours)) << "a leftover made after the last sweep";

  // Back to a time before any sweep: the start sees nothing new.
  ASSERT_TRUE(write_file(leftover, "", &error)) << error;
  HANDLE folder = CreateFileW(product.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  SYSTEMTIME long_ago = {2001, 1, 1, 1, 0, 0, 0, 0};
  FILETIME then;
  ASSERT_TRUE(SystemTimeToFileTime(&long_ago, &then));
  EXPECT_TRUE(SetFileTime(folder, NULL, NULL, &then));
  CloseHandle(folder);
  run_listing(exe);
  EXPECT_TRUE(path_exists(leftover)) << "the product folder's time said nothing is new";

  // Anything made or removed there moves the time again.
  ASSERT_TRUE(write_file(product + L"\\settings.ini", "[app]", &error)) << error;
  run_listing(exe);
  EXPECT_EQ(names_in(product), sorted({own, own + L".lock", L"settings.ini"}));
}

// An invalid folder that a running process still uses cannot be replaced: the
// start runs from its own complete staging folder instead. Once nothing runs
// from them, the next start replaces the folder and removes the staging one.
TEST_F(Cache, InvalidFolderInUseIsLeftAlone) {
  std::string sleeper = payload_of(
      {{L"app_sleep.dll", read_or_fail(app_path(L"app_sleep.dll"))}, {L"data.txt", "data"}});
  std::wstring exe = make(sleeper);
  std::wstring name = folder_name(sleeper);
  std::wstring folder = product + L"\\" + name;

  RunResult long_run;
  std::thread running([&] { long_run = run(exe, {L"--ms=4000"}); });
  bool started = wait_until_held(folder + L".lock", 30000);
  ASSERT_TRUE(started);
  EXPECT_TRUE(DeleteFileW((folder + L"\\data.txt").c_str()));
  RunResult second = run(exe, {L"--ms=0"});
  EXPECT_EQ(second.exit_code, 0u);
  EXPECT_EQ(second.out, "sleeping 0\nslept 0\n");
  std::vector<std::wstring> during = names_in(product);
  running.join();
  EXPECT_EQ(long_run.exit_code, 0u);

  // The folder, its lock, and the second run's staging folder with its lock.
  ASSERT_EQ(during.size(), 4u);
  std::wstring staging = during[1];
  EXPECT_EQ(during, sorted({name, name + L".lock", staging, staging + L".lock"}));
  EXPECT_EQ(staging.compare(0, name.size() + 1, name + L"."), 0);
  EXPECT_EQ(read_or_fail(product + L"\\" + staging + L"\\data.txt"), "data");

  RunResult third = run(exe, {L"--ms=0"});
  EXPECT_EQ(third.exit_code, 0u);
  EXPECT_EQ(names_in(product), sorted({name, name + L".lock"}));
  EXPECT_EQ(read_or_fail(folder + L"\\data.txt"), "data");
}

// A copy of the executable started by the application inherits
// KAPRIX_ONEFILE_PARENT naming a live process of the same executable: it runs
// from the same folder (checked, not unpacked again) and leaves old versions to
// the first; nothing goes to TEMP.
TEST_F(Cache, CopyStartedByTheApplication) {
  std::string payload = payload_of(
      {{L"app_spawn.dll", read_or_fail(app_path(L"app_spawn.dll"))}, {L"data\\x.bin", "x"}});
  std::wstring exe = make(payload);
  std::string folder = utf8(product + L"\\" + folder_name(payload));
  RunResult r = run(exe, {L"--again"});
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "ROLE=[first]\nDLL_DIRECTORY=[" + folder + "]\nONEFILE_DIRS=[]\n" +
                       "ROLE=[second]\nDLL_DIRECTORY=[" + folder + "]\nONEFILE_DIRS=[]\n" +
                       "SECOND_EXIT=[0]\n");
  EXPECT_TRUE(leftovers().empty());
}

// While a remover holds the folder's lock alone, a start waits for it, then
// goes on as usual.
TEST_F(Cache, StartWaitsWhileTheFolderIsBeingRemoved) {
  std::string payload = payload_of(app_files());
  std::wstring exe = make(payload);
  std::wstring lock = product + L"\\" + folder_name(payload) + L".lock";
  run_listing(exe);
  HANDLE exclusive =
      CreateFileW(lock.c_str(), GENERIC_READ | DELETE, 0, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  std::thread release([&] {
    Sleep(1500);
    CloseHandle(exclusive);
  });
  RunResult r = run_listing(exe);
  release.join();
  EXPECT_GE(r.seconds, 1.4);
  EXPECT_EQ(field(r.out, "DLL_DIRECTORY"), utf8(product + L"\\" + folder_name(payload)));
}

// Reports of cache mode: one line, exit code 2, naming what failed.
TEST_F(Cache, Errors) {
  // A payload from another writer, without a fingerprint: nothing is made.
  std::wstring exe = make(raw_payload(archive_entry(u"app_echo.dll", "x") + archive_terminator()));
  RunResult r = run(exe, {});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "Error, attached data carries no fingerprint.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(path_exists(company));

  // A fingerprint, but an empty archive: the launcher only names its folder
  // after the fingerprint, it never trusts it for more.
  std::string digest(32, '\x5a');
  exe = make(payload_resource_bytes(zstd_raw_frame(archive_terminator()) +
                                    zstd_skippable_frame(0xB, "KXFP" + digest)));
  r = run(exe, {});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "Error, attached data holds no main library.\n");
  EXPECT_EQ(r.err, "");

  // The completion record's name among the application's files.
  exe = make(payload_of(
      {{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))}, {L".KAPRIX-complete", "mine"}}));
  r = run(exe, {});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "Error, attached data holds a file named '.kaprix-complete'.\n");
  EXPECT_EQ(r.err, "");

  // The main library without run_code.
  std::string no_export =
      payload_of({{L"app_noexport.dll", read_or_fail(app_path(L"app_noexport.dll"))}});
  exe = make(no_export);
  r = run(exe, {});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "Error, DLL entry point not found.\n");

  // Staging folders of the failed starts are gone after the next good one.
  std::string good = payload_of(app_files());
  run_listing(make(good, L"good.exe"));
  EXPECT_EQ(names_in(product), sorted({folder_name(good), folder_name(good) + L".lock"}));

  // A plain file where the company's folder would be: the product's folder
  // cannot be made.
  ASSERT_TRUE(remove_tree(company));
  std::string error;
  ASSERT_TRUE(write_file(company, "in the way", &error)) << error;
  r = run(make(good, L"good.exe"), {});
  EXPECT_TRUE(DeleteFileW(company.c_str()));
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
  const std::string head = "Error, couldn't create cache folder '" + utf8(product) + "' ([Error ";
  EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 2), ")\n");
}

// %LOCALAPPDATA% is only a quicker way to a folder that must still pass every
// check: a valid folder there is run from; anything else there is left alone
// and the shell's local application data folder is used as always.
TEST_F(Cache, LocalAppDataVariableIsOnlyAWayIn) {
  std::vector<File> files = app_files();
  std::string payload = payload_of(files);
  std::wstring exe = make(payload);
  std::wstring name = folder_name(payload);
  std::wstring elsewhere = dir + L"\\elsewhere";
  std::wstring copy_product = elsewhere + L"\\Kaprix Tests\\Cache E2E";
  ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), NULL));
  auto run_with = [&](const std::wstring& value) {
    Launch l;
    l.args = {L"--list"};
    l.set = {L"LOCALAPPDATA=" + value};
    RunResult r = start(exe, l);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(app_files_seen(r), sorted_lines(listing_of(files)));
    return field(r.out, "DLL_DIRECTORY");
  };

  // Nothing there: the first start goes where the shell says, nothing is made
  // at the variable's place.
  EXPECT_EQ(run_with(elsewhere), utf8(product + L"\\" + name));
  EXPECT_TRUE(names_in(elsewhere).empty());
  EXPECT_EQ(run_with(L"relative\\path"), utf8(product + L"\\" + name));

  // A valid copy there is used.
  std::vector<TreeEntry> entries;
  std::string error;
  ASSERT_TRUE(list_tree(product + L"\\" + name, &entries, &error)) << error;
  ASSERT_TRUE(CreateDirectoryW((elsewhere + L"\\Kaprix Tests").c_str(), NULL));
  ASSERT_TRUE(CreateDirectoryW(copy_product.c_str(), NULL));
  ASSERT_TRUE(CreateDirectoryW((copy_product + L"\\" + name).c_str(), NULL));
  for (const TreeEntry& e : entries) {
    std::wstring to = copy_product + L"\\" + name + L"\\" + e.name;
    if (e.is_directory) {
      ASSERT_TRUE(CreateDirectoryW(to.c_str(), NULL));
    } else {
      ASSERT_TRUE(CopyFileW((product + L"\\" + name + L"\\" + e.name).c_str(), to.c_str(), TRUE));
    }
  }
  EXPECT_EQ(run_with(elsewhere + L"\\"), utf8(copy_product + L"\\" + name));

  // Damaged there: not used, not repaired, not removed.
  ASSERT_TRUE(DeleteFileW((copy_product + L"\\" + name + L"\\empty.txt").c_str()));
  EXPECT_EQ(run_with(elsewhere), utf8(product + L"\\" + name));
  EXPECT_FALSE(path_exists(copy_product + L"\\" + name + L"\\empty.txt"));
  EXPECT_TRUE(path_exists(copy_product + L"\\" + name + L"\\app_echo.dll"));
}

// A folder that another user owns is never run from, wherever it lies: it is
// replaced like any invalid folder.
TEST_F(Cache, FolderOwnedBySomeoneElseIsNotUsed) {
  std::vector<File> files = app_files();
  std::string payload = payload_of(files);
  std::wstring exe = make(payload);
  std::wstring folder = product + L"\\" + folder_name(payload);
  run_listing(exe);

  // S-1-5-32-545, the Users group: not this user, and not above it.
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID users = NULL;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS,
                                       0, 0, 0, 0, 0, 0, &users));
  DWORD set = SetNamedSecurityInfoW(&folder[0], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, users,
                                    NULL, NULL, NULL);
  auto owned_by_users = [&] {
    PSID owner = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    bool same = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                      &owner, NULL, NULL, NULL, &descriptor) == ERROR_SUCCESS &&
                EqualSid(owner, users);
    LocalFree(descriptor);
    return same;
  };
  if (set != ERROR_SUCCESS || !owned_by_users()) {
    FreeSid(users);
    GTEST_SKIP() << "the owner cannot be changed here (" << set << ")";
  }
  RunResult r = run_listing(exe);
  EXPECT_EQ(field(r.out, "DLL_DIRECTORY"), utf8(folder));
  EXPECT_FALSE(owned_by_users()) << "the folder was run from as it was";
  FreeSid(users);
}
