// Real payloads for tests, made in-process with the project's payload writer
// (compressed frames, trailer and all), from files given in memory or on
// disk.
#pragma once

#include <string>
#include <vector>

namespace kaprix_test {

struct PayloadFile {
  std::wstring name;    // archive name, backslash separated
  std::wstring source;  // file to read; when empty, `content` is used
  std::string content;
};

struct PayloadBuildOptions {
  int level = 3;  // fast: tests care about the format, not the ratio
  int window_log = 27;
  bool single_frame = false;
  bool checksum = true;
  // Archive bytes per frame (at least 65,536); 0: the writer's default.
  unsigned long long frame_size = 0;
};

// FILES in the order given (the first is the main library). In-memory files
// are written to a scratch folder first, since the writer streams from disk.
bool build_payload(const std::vector<PayloadFile>& files, const PayloadBuildOptions& options,
                   std::string* payload, std::string* error);

// A file given only in memory: its archive name and its bytes.
struct MemoryFile {
  std::wstring name;
  std::string content;
};

// The same, for files in memory.
bool build_payload(const std::vector<MemoryFile>& files, const PayloadBuildOptions& options,
                   std::string* payload, std::string* error);

}  // namespace kaprix_test
