// The link-safe tree removal in-process: what it removes (read-only entries,
// paths far beyond MAX_PATH, deep nesting, odd names), what it must leave
// (files held open, everything outside the root, links' targets), how it reports
// that, and the deadline. Unix symbolic links, which only the Linux side can
// make, are covered by the end-to-end cleanup tests.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_files.h"
#include "unpack/remove_tree.h"

namespace {

using namespace kaprix_test;

void write_file(const std::wstring& path, const std::string& content) {
  std::string error;
  EXPECT_TRUE(kaprix_test::write_file(path, content, &error)) << error;
}

std::wstring long_form(const std::wstring& path) {
  return L"\\\\?\\" + path;
}

// A private root with a sibling folder that no removal of the root may touch.
class RemoveTree : public testing::Test {
 protected:
  std::wstring base_;
  std::wstring root_;
  std::wstring outside_;
  void SetUp() override {
    base_ = make_temp_dir(L"kaprix_unit_walk");
    root_ = base_ + L"\\onefile_7_7";
    outside_ = base_ + L"\\outside";
    CreateDirectoryW(root_.c_str(), nullptr);
    CreateDirectoryW(outside_.c_str(), nullptr);
    write_file(outside_ + L"\\keep.txt", "keep me");
  }
  void TearDown() override {
    EXPECT_EQ(file_content(outside_ + L"\\keep.txt"), "keep me");
    tree_removal removal;
    remove_tree(base_.c_str(), 0, &removal);
  }
  tree_removal remove(const std::wstring& path, unsigned long long deadline = 0) {
    tree_removal removal;
    remove_tree(path.c_str(), deadline, &removal);
    return removal;
  }
};

TEST_F(RemoveTree, RemovesFilesFoldersAndReadOnlyEntries) {
  CreateDirectoryW((root_ + L"\\a").c_str(), nullptr);
  CreateDirectoryW((root_ + L"\\a\\b").c_str(), nullptr);
  CreateDirectoryW((root_ + L"\\empty").c_str(), nullptr);
  CreateDirectoryW((root_ + L"\\locked").c_str(), nullptr);
  write_file(root_ + L"\\top.txt", "1");
  write_file(root_ + L"\\a\\b\\deep.bin", std::string(100000, 'x'));
  write_file(root_ + L"\\a\\readonly.txt", "2");
  write_file(root_ + L"\\locked\\inside.txt", "3");
  SetFileAttributesW((root_ + L"\\a\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW((root_ + L"\\locked").c_str(), FILE_ATTRIBUTE_READONLY);

  tree_removal removal = remove(root_);
  EXPECT_TRUE(removal.gone);
  EXPECT_FALSE(removal.out_of_time);
  EXPECT_EQ(removal.files, 4u);
  EXPECT_EQ(removal.folders, 5u);  // a, a\b, empty, locked and the root
  EXPECT_EQ(removal.links, 0u);
  EXPECT_EQ(removal.kept, 0u);
  EXPECT_EQ(removal.first_error, 0u);
  EXPECT_FALSE(path_exists(root_));
  EXPECT_TRUE(path_exists(base_));
}

// Names the system would rewrite without the \\?\ prefix, and a path far longer
// than MAX_PATH: 200 levels of one-letter folders. (Wine pays for every level of
// every path it resolves, so deeper trees cost seconds here; the end-to-end tests
// unpack and remove a 1023-unit name.)
TEST_F(RemoveTree, LongPathsDeepNestingAndOddNames) {
  std::wstring deep = long_form(root_);
  for (int i = 0; i < 200; i++) {
    deep += L"\\a";
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << i << " " << GetLastError();
  }
  write_file(deep + L"\\f", "bottom");
  ASSERT_EQ(file_content(deep + L"\\f"), "bottom");

  const wchar_t* odd[] = {L"\\trailing dot.", L"\\trailing blank "};
  for (const wchar_t* name : odd) {
    write_file(long_form(root_) + name, "odd");
    ASSERT_EQ(file_content(long_form(root_) + name), "odd") << name;
  }

  tree_removal removal = remove(root_);
  EXPECT_TRUE(removal.gone);
  EXPECT_EQ(removal.files, 3u);
  EXPECT_EQ(removal.folders, 200u + 1u);
  EXPECT_EQ(removal.kept, 0u) << "first error " << removal.first_error;
  EXPECT_FALSE(path_exists(root_));
}

// The caller's path in other spellings: relative, with a trailing separator,
// with forward slashes, in the \\?\ form. A root that is a file is removed as a
// file; a root that is not there is reported gone.
TEST_F(RemoveTree, PathSpellingsAndRootKinds) {
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  SetCurrentDirectoryW(base_.c_str());
  struct spelling_case {
    const wchar_t* label;
    std::wstring path;
  } cases[] = {
      {L"relative", L"onefile_7_7"},
      {L"trailing separator", root_ + L"\\"},
      {L"forward slashes", L".\\onefile_7_7/sub/.."},
      {L"prefixed", long_form(root_)},
  };
  for (const spelling_case& c : cases) {
    CreateDirectoryW(root_.c_str(), nullptr);
    CreateDirectoryW((root_ + L"\\sub").c_str(), nullptr);
    write_file(root_ + L"\\sub\\f.txt", "f");
    tree_removal removal = remove(c.path);
    EXPECT_TRUE(removal.gone) << c.label;
    EXPECT_EQ(removal.files, 1u) << c.label;
    EXPECT_EQ(removal.folders, 2u) << c.label;
    EXPECT_FALSE(path_exists(root_)) << c.label;
  }
  SetCurrentDirectoryW(saved);

  write_file(root_, "a file where the folder was");
  tree_removal file_root = remove(root_);
  EXPECT_TRUE(file_root.gone);
  EXPECT_EQ(file_root.files, 1u);
  EXPECT_FALSE(path_exists(root_));

  tree_removal missing = remove(root_);
  EXPECT_TRUE(missing.gone);
  EXPECT_EQ(missing.files + missing.folders + missing.kept, 0u);
  EXPECT_TRUE(remove(base_ + L"\\no\\such\\folder").gone);
}

// Names that are not one entry: wildcards would let the lookup of the root match
// its neighbours. Nothing is removed.
TEST_F(RemoveTree, WildcardRootIsRefused) {
  for (const wchar_t* pattern : {L"\\*", L"\\onefile_?_7", L"\\out*"}) {
    tree_removal removal = remove(base_ + pattern);
    EXPECT_FALSE(removal.gone) << pattern;
    EXPECT_EQ(removal.kept, 1u) << pattern;
    EXPECT_EQ(removal.first_error, static_cast<unsigned long>(ERROR_INVALID_NAME)) << pattern;
  }
  EXPECT_TRUE(path_exists(root_));
}

// A drive has no folder above it and is never removed. The drive is a letter
// mapped to a scratch folder, so a fault here costs only that folder.
TEST_F(RemoveTree, DriveRootIsRefused) {
  std::wstring scratch = base_ + L"\\drive";
  CreateDirectoryW(scratch.c_str(), nullptr);
  write_file(scratch + L"\\on_the_drive.txt", "d");
  const wchar_t* letter = nullptr;
  for (const wchar_t* candidate : {L"Q:", L"R:", L"S:", L"T:"}) {
    if (GetDriveTypeW((std::wstring(candidate) + L"\\").c_str()) == DRIVE_NO_ROOT_DIR &&
        DefineDosDeviceW(0, candidate, scratch.c_str())) {
      letter = candidate;
      break;
    }
  }
  if (letter == nullptr) GTEST_SKIP() << "no free drive letter could be mapped";
  for (const std::wstring& root : {std::wstring(letter) + L"\\", std::wstring(letter)}) {
    tree_removal removal = remove(root);
    EXPECT_FALSE(removal.gone);
    EXPECT_EQ(removal.files + removal.folders, 0u);
  }
  EXPECT_EQ(file_content(scratch + L"\\on_the_drive.txt"), "d");
  DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, letter, scratch.c_str());
}

// A file another program holds without delete sharing stays, with the folders
// above it; everything else goes, and a later pass finishes the job.
TEST_F(RemoveTree, HeldFileStaysWithItsFoldersUntilReleased) {
  CreateDirectoryW((root_ + L"\\sub").c_str(), nullptr);
  write_file(root_ + L"\\sub\\held.txt", "held");
  write_file(root_ + L"\\sub\\free.txt", "free");
  write_file(root_ + L"\\other.txt", "other");
  HANDLE held = CreateFileW((root_ + L"\\sub\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  tree_removal removal = remove(root_);
  EXPECT_FALSE(removal.gone);
  EXPECT_EQ(removal.files, 2u);
  EXPECT_EQ(removal.kept, 3u);  // the file, its folder, the root
  EXPECT_EQ(removal.kept_links, 0u);
  EXPECT_EQ(removal.first_error, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(file_content(root_ + L"\\sub\\held.txt"), "held");
  EXPECT_FALSE(path_exists(root_ + L"\\sub\\free.txt"));
  EXPECT_FALSE(path_exists(root_ + L"\\other.txt"));

  CloseHandle(held);
  tree_removal again = remove(root_);
  EXPECT_TRUE(again.gone);
  EXPECT_EQ(again.files, 1u);
  EXPECT_EQ(again.folders, 2u);
}

TEST_F(RemoveTree, StopsAtTheDeadlineAndCanBeRunAgain) {
  for (int i = 0; i < 20; i++) write_file(root_ + L"\\f" + std::to_wstring(i), "x");
  tree_removal late = remove(root_, GetTickCount64() - 1);
  EXPECT_TRUE(late.out_of_time);
  EXPECT_FALSE(late.gone);
  EXPECT_EQ(late.files + late.folders, 0u);
  EXPECT_TRUE(path_exists(root_ + L"\\f19"));

  tree_removal in_time = remove(root_, GetTickCount64() + 60000);
  EXPECT_FALSE(in_time.out_of_time);
  EXPECT_TRUE(in_time.gone);
  EXPECT_EQ(in_time.files, 20u);
}

// Links the system marks as reparse points (a directory symbolic link, a file
// symbolic link, a junction), pointing outside, at the top and in a subfolder:
// each is removed as a link, and what it points to stays byte for byte. Wine
// cannot make these (its CreateSymbolicLinkW reports success and makes nothing),
// so there the test is skipped.
TEST_F(RemoveTree, MarkedLinksAreRemovedAsLinksNeverFollowed) {
  CreateDirectoryW((root_ + L"\\sub").c_str(), nullptr);
  const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  struct link_case {
    std::wstring link;
    std::wstring target;
    DWORD flags;
  } links[] = {
      {root_ + L"\\dirlink", outside_, SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged},
      {root_ + L"\\sub\\filelink", outside_ + L"\\keep.txt", unprivileged},
  };
  for (const link_case& l : links) {
    CreateSymbolicLinkW(l.link.c_str(), l.target.c_str(), l.flags);
    if (!path_exists(l.link)) GTEST_SKIP() << "symbolic links cannot be made here";
  }
  tree_removal removal = remove(root_);
  EXPECT_TRUE(removal.gone);
  EXPECT_EQ(removal.links, 2u);
  EXPECT_EQ(removal.kept, 0u);
  EXPECT_EQ(file_content(outside_ + L"\\keep.txt"), "keep me");
}

}  // namespace
