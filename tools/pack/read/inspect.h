// Reading a packed executable back: checking every part of it (--verify) and
// writing its files out (--extract).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

enum class verify_outcome { sound, damaged, unreadable };

struct verify_report {
  std::vector<std::string> damage;    // one line per fault, saying where
  std::vector<std::string> warnings;  // what the launcher tolerates
  std::uint64_t entries = 0;
  std::uint64_t content_bytes = 0;
  bool has_settings = false;
  bool has_fingerprint = false;  // the payload's fingerprint frame, checked
};

// Checks the PE headers and checksum, every resource the packer writes (the
// version information, the icon group and its images, the manifest, the
// settings record) and decodes the whole payload, which checks every frame's
// content checksum and the payload's fingerprint against the archive.
// `unreadable` when the file cannot be read or is no PE image at all.
verify_outcome verify_executable(const std::filesystem::path& file, verify_report* report);

struct extract_stats {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Writes the payload's files below `dir`, which must not exist or be empty.
// The whole payload is decoded and every name checked before the first file is
// written: a damaged payload or a name that would leave `dir` (an absolute
// name, a drive, "..", ...) writes nothing.
bool extract_executable(const std::filesystem::path& file, const std::filesystem::path& dir,
                        extract_stats* stats, std::string* error);
