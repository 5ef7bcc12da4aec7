// Unpacking in-process: hand-made archives written into a temporary target
// directory, the files compared byte for byte.

#include <string>
#include <vector>

#include "base/bounded.h"
#include "base/process_end.h"
#include "payload/reader.h"
#include "tests/support/process.h"
#include "tests/support/raw_payload.h"
#include "tests/support/test_files.h"
#include "tests/unit/stop_seam.h"
#include "unpack/target_spec.h"
#include "unpack/write/unpack.h"

namespace {

using namespace kaprix_test;

class Unpack : public testing::Test {
 protected:
  std::wstring root_;
  std::string payload_;
  // Opens the reader over a whole resource (magic included), as the launcher does.
  void open(const std::string& resource) {
    payload_ = resource;
    payload_reader_close();
    payload_reader_open(reinterpret_cast<const unsigned char*>(payload_.data()) + 3,
                        payload_.size() - 3);
  }
  void SetUp() override {
    root_ = make_temp_dir(L"kaprix_unit_unpack");
  }
  void TearDown() override {
    payload_reader_close();
    remove_tree(root_);
  }
  // Unpacks entries into target (which need not exist yet) in the given role.
  void unpack(const std::wstring& target,
              const std::vector<std::pair<std::string, std::string>>& entries, bool child = false) {
    std::string archive;
    for (const auto& entry : entries) archive += archive_entry(u16_name(entry.first), entry.second);
    open(raw_payload(archive));
    copy_wide_bounded(target_directory, target.c_str(), target_directory_capacity);
    main_library_path[0] = 0;
    if (!child) create_target_directory();
    unpack_payload(child);
  }
};

TEST_F(Unpack, WritesEveryEntryByteForByte) {
  std::wstring target = root_ + L"\\onefile_1_2";
  std::vector<std::pair<std::string, std::string>> entries = {
      {"lib\\deep\\main.dll", pattern(70001, 1)}, {"empty.txt", ""},
      {"exact.bin", pattern(32768, 2)},           {"one_more.bin", pattern(32769, 3)},
      {"lib\\deep\\other.dat", pattern(5, 4)},    {"a\\b\\c\\d.txt", pattern(200000, 5)},
  };
  unpack(target, entries);
  for (const auto& entry : entries) {
    std::wstring path = target + L"\\" + std::wstring(entry.first.begin(), entry.first.end());
    EXPECT_EQ(file_content(path), (entry.second)) << entry.first;
  }
  EXPECT_EQ(std::wstring(main_library_path), target + L"\\lib\\deep\\main.dll");
  // The archive was read to its end: nothing more is wanted.
  EXPECT_TRUE(is_directory(target + L"\\a\\b\\c"));
}

TEST_F(Unpack, EntriesAreWrittenInChunksOfAtMost32768Bytes) {
  struct chunk_case {
    size_t size;
    uint64_t writes;
  } cases[] = {{0, 0}, {1, 1}, {32768, 1}, {32769, 2}, {65536, 2}, {65537, 3}};
  for (const auto& c : cases) {
    std::wstring target = root_ + L"\\chunks_" + std::to_wstring(c.size);
    uint64_t before = file_write_calls;
    unpack(target, {{"main.dll", pattern(c.size, 13)}});
    EXPECT_EQ(file_write_calls - before, c.writes) << c.size << " bytes";
    EXPECT_EQ(file_content(target + L"\\main.dll"), (pattern(c.size, 13)));
  }
}

TEST_F(Unpack, ExistingFileIsReplacedWhole) {
  std::wstring target = root_ + L"\\t";
  // Two entries at the same path: the second replaces the first whole.
  unpack(target, {{"main.dll", pattern(100000, 6)}, {"main.dll", pattern(10, 6)}});
  EXPECT_EQ(file_content(target + L"\\main.dll"), (pattern(10, 6)));
}

TEST_F(Unpack, ExistingTargetDirectoryIsRefusedAndLeftAlone) {
  std::wstring target = root_ + L"\\planted";
  CreateDirectoryW(target.c_str(), nullptr);
  std::string write_error;
  ASSERT_TRUE(write_file(target + L"\\main.dll", "planted by someone else", &write_error))
      << write_error;
  EXPECT_STOPS_WITH(unpack(target, {{"main.dll", pattern(10, 6)}}), exit_code_error);
  EXPECT_EQ(file_content(target + L"\\main.dll"), "planted by someone else");
}

bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void expect_owner_only(const std::wstring& path, bool top) {
  EXPECT_EQ(owner_only_problems(path, top), "");
}

TEST_F(Unpack, TargetDirectoryGrantsTheCurrentUserAlone) {
  std::wstring target = root_ + L"\\private";
  unpack(target, {{"sub\\main.dll", pattern(10, 6)}});
  expect_owner_only(target, true);
  // Below it the protection is inherited. Wine keeps no inherited entries (it maps
  // access lists to the owner's file mode, and the private top folder already
  // keeps everybody else out), so this part only holds on Windows.
  if (!running_under_wine()) {
    expect_owner_only(target + L"\\sub", false);
    expect_owner_only(target + L"\\sub\\main.dll", false);
  }
}

TEST_F(Unpack, MissingFoldersAboveTheTargetAreCreatedTopDown) {
  // The temporary folder itself is missing, two levels of it.
  std::wstring target = root_ + L"\\missing\\temp\\onefile_3_4";
  unpack(target, {{"x\\y\\main.dll", pattern(3, 7)}});
  EXPECT_EQ(file_content(target + L"\\x\\y\\main.dll"), (pattern(3, 7)));
}

TEST_F(Unpack, MoreThan1024DistinctFolders) {
  std::wstring target = root_ + L"\\many";
  std::vector<std::pair<std::string, std::string>> entries = {{"main.dll", pattern(1, 8)}};
  for (int i = 0; i < 1100; i++) {
    entries.push_back({"d" + std::to_string(i) + "\\f.txt", std::string(1, static_cast<char>(i))});
    // A second file in an early folder once the list is full: asked of the system
    // again, and the existing folder is fine.
    if (i == 1050) entries.push_back({"d3\\g.txt", std::string(1, 42)});
  }
  unpack(target, entries);
  EXPECT_EQ(file_content(target + L"\\d1099\\f.txt"),
            std::string(1, static_cast<char>(1099 & 0xFF)));
  EXPECT_EQ(file_content(target + L"\\d3\\g.txt"), std::string(1, 42));
}

TEST_F(Unpack, ChildReadsOnlyTheFirstName) {
  std::wstring target = root_ + L"\\child";
  // Content the child never reads: the stream is damaged right after the name.
  std::string archive = archive_entry(u"main.dll", pattern(10, 9));
  open(payload_resource_bytes(zstd_raw_frame(archive.substr(0, 18)) + "\xff\xff\xff\xff"));
  copy_wide_bounded(target_directory, target.c_str(), target_directory_capacity);
  main_library_path[0] = 0;
  unpack_payload(true);
  EXPECT_EQ(std::wstring(main_library_path), target + L"\\main.dll");
  EXPECT_FALSE(path_exists(target));
}

TEST_F(Unpack, EmptyArchiveLeavesNoMainLibrary) {
  std::wstring target = root_ + L"\\none";
  unpack(target, {});
  EXPECT_EQ(main_library_path[0], 0);
  // Only the (empty) target directory the parent made before the first entry.
  EXPECT_TRUE(is_directory(target));
  EXPECT_TRUE(RemoveDirectoryW(target.c_str()));
}

TEST_F(Unpack, FileThatCannotBeCreatedStopsWithCodeTwo) {
  // A file where the temporary folder should be: neither the target directory nor
  // any entry can be created.
  std::wstring blocked = root_ + L"\\blocked";
  std::string write_error;
  ASSERT_TRUE(write_file(blocked, "not a folder", &write_error)) << write_error;
  EXPECT_STOPS_WITH(unpack(blocked + L"\\onefile_1_1", {{"main.dll", pattern(5, 10)}}),
                    exit_code_error);
  EXPECT_EQ(file_content(blocked), "not a folder");
}

TEST_F(Unpack, PathsLongerThanTheirBuffersStop) {
  std::wstring long_target = root_ + L"\\" + std::wstring(4000, L'd');
  EXPECT_STOPS_WITH(unpack(long_target, {{std::string(200, 'n'), pattern(1, 11)}}),
                    exit_code_limit);
  // The main library path holds 1023 units; a longer first entry path stops.
  std::wstring target = root_ + L"\\m";
  EXPECT_STOPS_WITH(unpack(target, {{std::string(1023 - target.size(), 'n'), pattern(1, 12)}}),
                    exit_code_limit);
}

}  // namespace
