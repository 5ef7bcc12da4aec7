// Unpacking a payload with a frame index in process: on several threads, every
// file byte for byte; and whatever fails the attempt (a damaged frame, a name
// twice) leaves exactly what reading the stream from its start leaves.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "base/bounded.h"
#include "base/process_end.h"
#include "payload/frames/frame_unpack.h"
#include "payload/reader.h"
#include "tests/support/indexed_payload.h"
#include "tests/support/test_files.h"
#include "tests/unit/stop_seam.h"
#include "unpack/target_spec.h"
#include "unpack/write/folded_names.h"
#include "unpack/write/parallel_unpack.h"
#include "unpack/write/unpack.h"

namespace {

using namespace kaprix_test;

struct entry {
  std::string name;  // backslash separated
  std::string content;
};

std::string archive_of(const std::vector<entry>& entries, std::vector<uint64_t>* starts) {
  std::string archive;
  for (const entry& e : entries) {
    starts->push_back(archive.size());
    archive += archive_entry(u16_name(e.name), e.content);
  }
  starts->push_back(archive.size());
  return archive + archive_terminator();
}

std::vector<entry> sample_entries() {
  std::vector<entry> entries = {{"main.dll", pattern(40000, 1)}};
  for (int i = 0; i < 12; i++)
    entries.push_back(
        {"lib\\part" + std::to_string(i) + "\\f.bin", pattern(3000 + 911 * i, 2 + i)});
  entries.push_back({"models\\big.bin", pattern(400000, 30)});
  entries.push_back({"empty.txt", ""});
  entries.push_back({"z.txt", pattern(77, 31)});
  return entries;
}

// Frames: the first name alone, then at some names, inside big.bin twice.
std::vector<uint64_t> sample_cuts(const std::vector<uint64_t>& starts) {
  const uint64_t big = starts[13];
  return {0, 18, starts[4], starts[9], big, big + 150000, big + 300000, starts[15]};
}

// The payload's frames without an index: what a writer that knows nothing of
// it makes.
std::string without_index(const IndexedPayload& payload) {
  std::string frames;
  for (const std::string& f : payload.frames) frames += f;
  return payload_resource_bytes(frames + zstd_skippable_frame(0xB, "KXFP" + std::string(32, '\0')));
}

class ParallelUnpack : public testing::Test {
 protected:
  std::wstring root_;
  std::string payload_;
  void SetUp() override {
    root_ = make_temp_dir(L"kaprix_unit_parallel");
  }
  void TearDown() override {
    payload_reader_close();
    unpack_entry_listener = nullptr;
    remove_tree(root_);
  }
  // Unpacks resource into root_\name as the parent does.
  void unpack(const std::wstring& name, const std::string& resource) {
    payload_reader_close();
    payload_ = resource;
    payload_reader_open(reinterpret_cast<const unsigned char*>(payload_.data()) + 3,
                        payload_.size() - 3);
    copy_wide_bounded(target_directory, (root_ + L"\\" + name).c_str(), target_directory_capacity);
    main_library_path[0] = 0;
    create_target_directory();
    unpack_start_decoding();
    unpack_payload(false);
  }
  // Every file below root_\name with its size and content. A stop inside a
  // file's writing leaves its handle open in this process (a real process ends
  // there), and the handle shares no reading: that file's content then reads as
  // "<open>", its size is still compared.
  std::map<std::wstring, std::string> files_of(const std::wstring& name) {
    std::map<std::wstring, std::string> files;
    std::vector<std::wstring> folders = {L""};
    while (!folders.empty()) {
      std::wstring folder = folders.back();
      folders.pop_back();
      std::wstring base = root_ + L"\\" + name + (folder.empty() ? L"" : L"\\" + folder);
      WIN32_FIND_DATAW found;
      HANDLE find = FindFirstFileW((base + L"\\*").c_str(), &found);
      if (find == INVALID_HANDLE_VALUE) continue;
      do {
        std::wstring leaf = found.cFileName;
        if (leaf == L"." || leaf == L"..") continue;
        std::wstring relative = folder.empty() ? leaf : folder + L"\\" + leaf;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          folders.push_back(relative);
          continue;
        }
        std::string content;
        std::string error;
        if (!read_file(base + L"\\" + leaf, &content, &error)) content = "<open>";
        files[relative] = std::to_string(found.nFileSizeLow) + ":" + content;
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    return files;
  }
};

TEST_F(ParallelUnpack, EveryFileByteForByteOnSeveralThreads) {
  std::vector<uint64_t> starts;
  const std::vector<entry> entries = sample_entries();
  const std::string archive = archive_of(entries, &starts);
  frame_unpack_threads_used = 0;
  unpack(L"t", indexed_resource(cut_archive(archive, sample_cuts(starts))));
  // The frames were unpacked from the index, on as many threads as there are
  // processors (at most the cap, and at most the eight frames).
  const int frames = 8;
  EXPECT_EQ(frame_unpack_threads_used,
            unpack_thread_count() < frames ? unpack_thread_count() : frames);
  EXPECT_EQ(std::wstring(main_library_path), root_ + L"\\t\\main.dll");
  const auto files = files_of(L"t");
  ASSERT_EQ(files.size(), entries.size());
  for (const entry& e : entries) {
    auto found = files.find(std::wstring(e.name.begin(), e.name.end()));
    ASSERT_NE(found, files.end()) << e.name;
    EXPECT_TRUE(found->second == std::to_string(e.content.size()) + ":" + e.content) << e.name;
  }
  EXPECT_EQ(unpack_bytes_written, archive.size());
  EXPECT_EQ(unpack_bytes_expected, archive.size());
}

TEST_F(ParallelUnpack, ThreadsMakeTheSameFoldersAtOnce) {
  // Every frame's one file lies in the same new folders, three deep, so the
  // threads all want to make them at the same moment; and in folders of their
  // own below those.
  std::vector<entry> entries = {{"main.dll", pattern(10, 1)}};
  for (int i = 0; i < 24; i++)
    entries.push_back({"a\\b\\c\\" + std::string(i % 2 ? "d\\" : "") + "f" + std::to_string(i),
                       pattern(100, 2 + i)});
  std::vector<uint64_t> starts;
  const std::string archive = archive_of(entries, &starts);
  std::vector<uint64_t> cuts = {0, 18};
  for (size_t i = 1; i < entries.size(); i++) cuts.push_back(starts[i]);
  for (int round = 0; round < 3; round++) {
    const std::wstring name = L"folders" + std::to_wstring(round);
    frame_unpack_threads_used = 0;
    unpack(name, indexed_resource(cut_archive(archive, cuts)));
    EXPECT_EQ(frame_unpack_threads_used, unpack_thread_count());
    const auto files = files_of(name);
    ASSERT_EQ(files.size(), entries.size());
    for (const entry& e : entries)
      EXPECT_EQ(files.count(std::wstring(e.name.begin(), e.name.end())), 1u) << e.name;
  }
}

TEST_F(ParallelUnpack, OneThreadOnOneProcessorAtMostTheCapOnMany) {
  DWORD_PTR process_mask = 0, system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  int processors = 0;
  for (DWORD_PTR m = process_mask; m != 0; m &= m - 1) processors++;
  EXPECT_EQ(unpack_thread_count(),
            processors < unpack_max_threads ? processors : unpack_max_threads);
  // Confined to one processor, the process unpacks on the calling thread alone.
  DWORD_PTR one = process_mask & (~process_mask + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), one));
  EXPECT_EQ(unpack_thread_count(), 1);
  std::vector<uint64_t> starts;
  const std::string archive = archive_of(sample_entries(), &starts);
  frame_unpack_threads_used = 0;
  unpack(L"one", indexed_resource(cut_archive(archive, sample_cuts(starts))));
  SetProcessAffinityMask(GetCurrentProcess(), process_mask);
  EXPECT_EQ(frame_unpack_threads_used, 1);
  EXPECT_EQ(files_of(L"one").size(), sample_entries().size());
}

TEST_F(ParallelUnpack, ADamagedFrameLeavesWhatTheStreamLeaves) {
  std::vector<uint64_t> starts;
  const std::string archive = archive_of(sample_entries(), &starts);
  const IndexedPayload good = cut_archive(archive, sample_cuts(starts));
  for (size_t damaged = 0; damaged < good.frames.size(); damaged++) {
    SCOPED_TRACE("frame " + std::to_string(damaged));
    IndexedPayload payload = good;
    std::string& frame = payload.frames[damaged];
    frame[frame.size() / 2] ^= 0x10;
    const std::wstring n = std::to_wstring(damaged);
    EXPECT_STOPS_WITH(unpack(L"indexed" + n, indexed_resource(payload)), exit_code_error);
    EXPECT_EQ(main_library_path[0] == 0, damaged == 0);
    EXPECT_STOPS_WITH(unpack(L"stream" + n, without_index(payload)), exit_code_error);
    EXPECT_TRUE(files_of(L"indexed" + n) == files_of(L"stream" + n));
  }
}

TEST_F(ParallelUnpack, ANameTwiceEndsWithTheLaterFileAsReadingTheStreamDoes) {
  // The same file twice, once in other letter case, in frames of their own:
  // whichever thread came first, the later entry's bytes must win.
  for (const char* twice : {"data\\same.txt", "DATA\\Same.TXT"}) {
    SCOPED_TRACE(twice);
    std::vector<uint64_t> starts;
    const std::string archive = archive_of({{"main.dll", pattern(100, 1)},
                                            {"data\\same.txt", pattern(200000, 2)},
                                            {"middle.bin", pattern(100, 3)},
                                            {twice, pattern(1000, 4)}},
                                           &starts);
    const std::wstring name = twice[0] == 'd' ? L"same" : L"case";
    unpack(name, indexed_resource(cut_archive(archive, {0, 18, starts[1], starts[2], starts[3]})));
    const auto files = files_of(name);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.count(L"data\\same.txt"), 1u);
    EXPECT_TRUE(files.at(L"data\\same.txt") == "1000:" + pattern(1000, 4));
  }
}

TEST(FoldedNames, ANameMetAgainInAnyCaseOrAsBothFileAndFolderIsRefused) {
  // Each row: names claimed in order, and whether each claim is granted.
  const struct {
    std::vector<std::wstring> names;
    std::vector<bool> granted;
  } cases[] = {
      {{L"data\\a.txt", L"data\\b.txt", L"DATA\\c.txt"}, {true, true, true}},
      {{L"data\\same.txt", L"DATA\\Same.TXT"}, {true, false}},
      {{L"data\\same.txt", L"data/same.txt"}, {true, false}},
      {{L"x\\\u00c4.txt", L"X\\\u00e4.TXT"}, {true, false}},
      {{L"a", L"A\\b"}, {true, false}},
      {{L"a\\b", L"A"}, {true, false}},
      {{L"main.dll", L"main.dll"}, {true, false}},
  };
  for (const auto& c : cases) {
    forget_entry_names();
    for (size_t i = 0; i < c.names.size(); i++)
      EXPECT_EQ(claim_entry_name(c.names[i].c_str()), c.granted[i]) << utf8(c.names[i]);
  }
  forget_entry_names();
  EXPECT_TRUE(folded_equal(L"Data/\u00c4", L"DATA\\\u00e4"));
  EXPECT_FALSE(folded_equal(L"data", L"data2"));
}

std::vector<std::string> listened;
void listen(const wchar16* name, uint64_t size) {
  std::string text;
  for (const wchar16* p = name; *p != 0; p++) text.push_back(static_cast<char>(*p));
  listened.push_back(text + "=" + std::to_string(size));
}

TEST_F(ParallelUnpack, TheListenerHearsEveryEntryInArchiveOrder) {
  std::vector<uint64_t> starts;
  const std::vector<entry> entries = sample_entries();
  const std::string archive = archive_of(entries, &starts);
  std::vector<std::string> expected;
  for (const entry& e : entries)
    expected.push_back(e.name + "=" + std::to_string(e.content.size()));
  listened.clear();
  unpack_entry_listener = listen;
  unpack(L"listened", indexed_resource(cut_archive(archive, sample_cuts(starts))));
  EXPECT_EQ(listened, expected);
  // After a failed attempt the stream's pass tells every entry once, in order.
  IndexedPayload twice = cut_archive(archive, sample_cuts(starts));
  twice.records[3].entry += 1;  // passes the index's checks, fails the frames'
  listened.clear();
  unpack(L"listened_again", indexed_resource(twice));
  EXPECT_EQ(listened, expected);
}

}  // namespace
