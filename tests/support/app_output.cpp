// See app_output.h.
#include "app_output.h"

#include <algorithm>
#include <cstdio>

#include "test_files.h"

namespace kaprix_test {

// Walks OUT line by line. A last line without a line feed is still taken, and at = end + 1 then
// passes out.size(), which ends the loop.
std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string one = out.substr(at, end - at);
    // Dropping the CR lets output written with CR LF line ends yield the same lines.
    if (!one.empty() && one.back() == '\r') one.pop_back();
    // For a line shorter than the prefix, compare sees unequal texts, so short lines are never
    // taken.
    if (one.compare(0, prefix.size(), prefix) == 0) found.push_back(one);
    at = end + 1;
  }
  // Sorting lets tests compare the lines regardless of the order they were printed in.
  std::sort(found.begin(), found.end());
  return found;
}

static std::string file_line_of(const std::string& name, unsigned long long size, uint64_t hash) {
  char text[80];
  // The hash is printed as 16 zero-padded lowercase hex digits; 80 bytes hold the longest 64-bit
  // size and hash.
  snprintf(text, sizeof text, "] size=%llu fnv=%016llx", size,
           static_cast<unsigned long long>(hash));
  return "FILE=[" + name + text;
}

std::string file_line(const std::string& name, const std::string& content) {
  return file_line_of(name, content.size(), fnv1a64(content));
}

std::vector<std::string> file_lines_under(const std::wstring& root, const std::wstring& left_out) {
  std::vector<TreeEntry> entries;
  std::string error;
  std::vector<std::string> lines;
  if (!list_tree(root, &entries, &error)) {
    lines.push_back("cannot list: " + error);
    return lines;
  }
  // Directories give no line; only files are compared.
  for (const TreeEntry& e : entries)
    if (!e.is_directory && e.name != left_out)
      lines.push_back(file_line_of(utf8(e.name), e.size, e.hash));
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string system_text(DWORD code) {
  char* text = NULL;
  // With ALLOCATE_BUFFER the system allocates the text, so the pointer's address is passed in the
  // buffer argument, and LocalFree releases it.
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      NULL, code, 0x409, reinterpret_cast<char*>(&text), 0, NULL);
  // n counts the characters without the terminator, so the text's own line end is kept.
  std::string s = n != 0 && text != NULL ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  return s;
}

}  // namespace kaprix_test
