// See app_output.h.
#include "app_output.h"

#include <algorithm>
#include <cstdio>

#include "test_files.h"

namespace kaprix_test {

std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string one = out.substr(at, end - at);
    if (!one.empty() && one.back() == '\r') one.pop_back();
    if (one.compare(0, prefix.size(), prefix) == 0) found.push_back(one);
    at = end + 1;
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string file_line(const std::string& name, const std::string& content) {
  char text[80];
  snprintf(text, sizeof text, "] size=%llu fnv=%016llx",
           static_cast<unsigned long long>(content.size()),
           static_cast<unsigned long long>(fnv1a64(content)));
  return "FILE=[" + name + text;
}

std::string system_text(DWORD code) {
  char* text = NULL;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      NULL, code, 0x409, reinterpret_cast<char*>(&text), 0, NULL);
  std::string s = n != 0 && text != NULL ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  return s;
}

}  // namespace kaprix_test
