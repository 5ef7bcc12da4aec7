// Temporary folders, whole-file access and tree listings.
#include <gtest/gtest.h>

#include <windows.h>

#include "test_files.h"

using namespace kaprix_test;

// Two folders made with the same prefix must still differ.
TEST(TestFiles, TempFoldersAreFreshAndRemovedWithEverythingInThem) {
  std::wstring a = make_temp_dir(L"kaprix_files");
  std::wstring b = make_temp_dir(L"kaprix_files");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(is_directory(a));
  // No trailing backslash, so callers can append "\\name".
  EXPECT_NE(a.back(), L'\\');

  std::string error;
  ASSERT_TRUE(CreateDirectoryW((a + L"\\sub").c_str(), NULL));
  ASSERT_TRUE(CreateDirectoryW((a + L"\\sub\\deeper").c_str(), NULL));
  ASSERT_TRUE(write_file(a + L"\\sub\\deeper\\ro.bin", "x", &error)) << error;
  // A read-only file two levels down must not stop remove_tree.
  ASSERT_TRUE(SetFileAttributesW((a + L"\\sub\\deeper\\ro.bin").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(write_file(a + L"\\top.txt", "", &error)) << error;

  EXPECT_TRUE(remove_tree(a));
  EXPECT_FALSE(path_exists(a));
  // A second removal of a path that is already gone returns true.
  EXPECT_TRUE(remove_tree(a)) << "already gone counts as removed";
  EXPECT_TRUE(remove_tree(b));
}

TEST(TestFiles, ReadWriteRoundTripAndErrorsNamePath) {
  std::wstring dir = make_temp_dir(L"kaprix_files");
  ASSERT_FALSE(dir.empty());
  // Just past 3 MiB and not a round size; i * 7 taken as a char repeats every 256 bytes, because 7
  // is odd.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string back, error;
  // A name holding a non-ASCII letter checks that wide paths reach the file system intact.
  std::wstring file = dir + L"\\\x00E9.bin";
  ASSERT_TRUE(write_file(file, bytes, &error)) << error;
  ASSERT_TRUE(read_file(file, &back, &error)) << error;
  EXPECT_TRUE(back == bytes);

  // Writing an empty text over the file must leave it empty, not keep the old bytes.
  ASSERT_TRUE(write_file(file, "", &error)) << error;
  ASSERT_TRUE(read_file(file, &back, &error));
  EXPECT_EQ(back, "");

  EXPECT_FALSE(read_file(dir + L"\\missing.bin", &back, &error));
  EXPECT_NE(error.find("missing.bin"), std::string::npos) << error;
  // The error text names the path and the system error number in brackets.
  EXPECT_NE(error.find("[Error 2]"), std::string::npos) << error;
  EXPECT_FALSE(write_file(dir + L"\\no\\such\\folder.bin", "x", &error));
  EXPECT_NE(error.find("folder.bin"), std::string::npos) << error;
  EXPECT_TRUE(remove_tree(dir));
}

TEST(TestFiles, ListTreeGivesNamesSizesAndHashes) {
  std::wstring dir = make_temp_dir(L"kaprix_files");
  ASSERT_FALSE(dir.empty());
  std::string error;
  ASSERT_TRUE(CreateDirectoryW((dir + L"\\b").c_str(), NULL));
  ASSERT_TRUE(CreateDirectoryW((dir + L"\\b\\empty").c_str(), NULL));
  ASSERT_TRUE(write_file(dir + L"\\b\\one.txt", "one", &error));
  ASSERT_TRUE(write_file(dir + L"\\a.bin", std::string("\0\1", 2), &error));
  ASSERT_TRUE(write_file(dir + L"\\zero", "", &error));

  std::vector<TreeEntry> entries;
  ASSERT_TRUE(list_tree(dir, &entries, &error)) << error;
  // Directories are listed too, with backslash-separated names relative to the root, each
  // directory followed by its contents: a.bin, b, b\empty, b\one.txt, zero.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, L"a.bin");
  EXPECT_EQ(entries[0].size, 2u);
  EXPECT_EQ(entries[0].hash, fnv1a64(std::string("\0\1", 2)));
  EXPECT_EQ(entries[1].name, L"b");
  EXPECT_TRUE(entries[1].is_directory);
  EXPECT_EQ(entries[2].name, L"b\\empty");
  EXPECT_TRUE(entries[2].is_directory);
  EXPECT_EQ(entries[3].name, L"b\\one.txt");
  EXPECT_EQ(entries[3].hash, fnv1a64("one"));
  EXPECT_EQ(entries[4].name, L"zero");
  EXPECT_EQ(entries[4].size, 0u);
  // The hash of nothing is the FNV-1a-64 offset basis.
  EXPECT_EQ(fnv1a64(""), 14695981039346656037ULL);

  EXPECT_FALSE(list_tree(dir + L"\\missing", &entries, &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  EXPECT_TRUE(remove_tree(dir));
}

TEST(TestFiles, Utf8RoundTrip) {
  // A surrogate pair stands for one character outside the Basic Multilingual Plane, which must
  // become 4 UTF-8 bytes and come back as the same pair.
  std::wstring text = L"a\x00FC\x4E2D\xD83D\xDE00";
  EXPECT_EQ(utf8(text), "a\xC3\xBC\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(from_utf8(utf8(text)), text);
  EXPECT_EQ(utf8(L""), "");
}
