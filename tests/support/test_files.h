// File-system helpers for tests: a fresh folder per test under %TEMP% and its
// removal, whole-file reads and writes, and a listing of a folder tree with
// sizes and content hashes so a test can compare what a program left behind.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kaprix_test {

// Creates a new, empty folder "%TEMP%\<prefix>_<pid>_<counter>_<ticks>" and
// returns its full path without a trailing backslash; empty on failure.
std::wstring make_temp_dir(const std::wstring& prefix);

// Deletes PATH and everything under it, clearing read-only attributes on the
// way. True when PATH is gone afterwards (also when it never existed).
bool remove_tree(const std::wstring& path);

// Whole-file access; *error says which call failed and why.
bool read_file(const std::wstring& path, std::string* bytes, std::string* error);
bool write_file(const std::wstring& path, const std::string& bytes, std::string* error);

// The whole file, or "<missing>" when it cannot be read: for comparing in one
// expectation, where a missing file must not equal any content.
std::string file_content(const std::wstring& path);

// What keeps PATH's access list from granting the current user alone; ""
// when nothing does. Every access-allowed entry must name the user, with full
// access (Wine adds LocalSystem to every list it reports; real Windows shows
// the user alone). With TOP, on Windows the list must also be protected and
// hand its entry down (Wine reports both from the file mode, whatever was
// asked).
std::string owner_only_problems(const std::wstring& path, bool top);

bool path_exists(const std::wstring& path);
// The names directly in FOLDER, sorted; empty when it cannot be listed.
std::vector<std::wstring> names_in(const std::wstring& folder);
bool is_directory(const std::wstring& path);

struct TreeEntry {
  std::wstring name;  // relative to the root, backslash separated
  bool is_directory = false;
  unsigned long long size = 0;
  uint64_t hash = 0;  // FNV-1a 64 of the content (0 for folders)
};

// Every file and folder under ROOT, sorted by name. False if ROOT cannot be
// listed or a file cannot be read.
bool list_tree(const std::wstring& root, std::vector<TreeEntry>* entries, std::string* error);

uint64_t fnv1a64(const std::string& bytes);

// This process's executable, and its folder without a trailing backslash
// (test programs and helper binaries are built next to each other).
std::wstring module_path();
std::wstring module_directory();

// UTF-8 <-> UTF-16 for comparing program output with wide strings.
std::string utf8(const std::wstring& text);
std::wstring from_utf8(const std::string& text);

}  // namespace kaprix_test
