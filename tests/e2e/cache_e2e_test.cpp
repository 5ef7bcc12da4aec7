// Cache mode end to end: a launcher that keeps its application in
// %LOCALAPPDATA%\<company>\<product>\onefile_<version>_<fingerprint> and runs it
// in its own process. First and repeat starts, every kind of damage a folder can
// suffer between runs, planted folders and links, many first starts at once,
// old versions and what must never be removed, the application's view, and the
// errors.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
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

std::vector<std::wstring> names_in(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::wstring> sorted(std::vector<std::wstring> names) {
  std::sort(names.begin(), names.end());
  return names;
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
  ASSERT_TRUE(GetFileAttributesExW((folder + L"\\app_echo.dll").c_str(), GetFileExInfoStandard, &data));
  before = data.ftLastWriteTime;

  RunResult again = run_listing(exe);
  EXPECT_EQ(field(again.out, "DLL_DIRECTORY"), utf8(folder));
  EXPECT_TRUE(path_exists(folder + L"\\added.txt")) << "the folder was made anew";
  ASSERT_TRUE(GetFileAttributesExW((folder + L"\\app_echo.dll").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(CompareFileTime(&before, &data.ftLastWriteTime), 0);
  EXPECT_EQ(names_in(product), sorted({folder_name(payload), folder_name(payload) + L".lock"}));
}
