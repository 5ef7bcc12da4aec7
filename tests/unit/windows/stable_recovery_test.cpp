// What a start finds when a swap of the stable folder stopped part way, and
// what it makes of it, in-process: each state the swap can leave (and a few
// that someone else could plant), and that nothing is moved or removed past a
// link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "unpack/cache/stable_folder.h"

namespace {

using namespace kaprix_test;

class StableRecovery : public testing::Test {
 protected:
  std::wstring root_, stable_, aside_;
  void SetUp() override {
    root_ = make_temp_dir(L"kaprix_unit_stable");
    stable_ = root_ + L"\\onefile_app";
    aside_ = stable_ + L".old";
  }
  void TearDown() override {
    remove_tree(root_);
  }

  // A folder with one file that says which version it holds (and a record).
  void version(const std::wstring& folder, const std::string& text) {
    std::string error;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\lib").c_str(), NULL));
    ASSERT_TRUE(write_file(folder + L"\\lib\\version.txt", text, &error)) << error;
    ASSERT_TRUE(write_file(folder + L"\\.kaprix-complete", "record", &error)) << error;
  }

  std::string version_at(const std::wstring& folder) {
    std::string text, error;
    return read_file(folder + L"\\lib\\version.txt", &text, &error) ? text : "<none>";
  }
};

}  // namespace

TEST_F(StableRecovery, EachStateEndsWithOneVersionInPlace) {
  const struct {
    const char* what;
    const char* at_stable;  // nullptr: nothing
    const char* aside;      // nullptr: nothing; "file": a plain file
    const char* after;      // the version at the stable name afterwards
  } cases[] = {
      {"no swap stopped", "new", nullptr, "new"},
      {"stopped between the two renames: the old one goes back", nullptr, "old", "old"},
      {"stopped before the old one was removed", "new", "old", "new"},
      {"nothing at either name", nullptr, nullptr, "<none>"},
      {"a file planted aside is removed, never put in place", nullptr, "file", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(remove_tree(stable_));
    ASSERT_TRUE(remove_tree(aside_));
    if (c.at_stable != nullptr) version(stable_, c.at_stable);
    std::string error;
    if (c.aside != nullptr && std::string(c.aside) == "file") {
      ASSERT_TRUE(write_file(aside_, "planted", &error)) << error;
    } else if (c.aside != nullptr) {
      version(aside_, c.aside);
    }
    EXPECT_TRUE(interrupted_swap_finished(stable_.c_str(), aside_.c_str()));
    EXPECT_EQ(version_at(stable_), c.after);
    EXPECT_FALSE(path_exists(aside_));
  }
}

// The old version aside holds a link to the user's own files: removing it
// never reaches them. (Wine cannot remove a unix link, so there the folder
// with the link stays and the start says so; Windows removes the link.)
TEST_F(StableRecovery, RemovingTheOldVersionNeverFollowsALink) {
  std::wstring outside = root_ + L"\\mine";
  std::string error;
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), NULL));
  ASSERT_TRUE(write_file(outside + L"\\letter.txt", "dear", &error)) << error;
  version(stable_, "new");
  version(aside_, "old");
  if (!CreateSymbolicLinkW((aside_ + L"\\lib\\link").c_str(), outside.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !path_exists(aside_ + L"\\lib\\link"))
    GTEST_SKIP() << "no symbolic link can be made here (error " << GetLastError() << ")";
  bool gone = interrupted_swap_finished(stable_.c_str(), aside_.c_str());
  EXPECT_EQ(gone, !path_exists(aside_));
  EXPECT_FALSE(path_exists(aside_ + L"\\.kaprix-complete"));
  std::string text;
  EXPECT_TRUE(read_file(outside + L"\\letter.txt", &text, &error)) << error;
  EXPECT_EQ(text, "dear");
  EXPECT_EQ(version_at(stable_), "new");
}
