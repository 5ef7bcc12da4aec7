// The payload writer: streams a list of files into the resource bytes that
// the launcher unpacks ("VYQ", Zstandard frames holding the archive, the
// fingerprint frame, the trailer). Files are read in chunks and fed straight
// to the compressor, so memory use does not grow with the size of the
// application.
#pragma once

#include "collect.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "payload/format.h"

// The smallest window the library makes; the largest is the launcher's
// limit, payload_window_log_max.
constexpr int min_window_log = 10;

// The child instance reads only the first name, but the decoder allocates
// the window that the frame header asks for. Carrying that name in a frame of
// its own with a 1 KiB window keeps the child's allocation to a few KiB
// instead of the 128 MiB that the main frame needs.
constexpr int first_name_window_log = 10;

// Default window of the main frame. The parent's decoder holds a buffer of
// the window's size and writes through all of it while it unpacks; fresh
// memory is slow to touch, most of all under Wine, where decoding a 92 MB
// archive took about 0.9 s with a 2^27 window and 0.2 s with 2^23, the same
// as with 2^20. At level 9, 2^23 costs 1 % of size against 2^27 (14 %
// against level 19), smaller windows up to 11 %. The launcher accepts up to
// 2^27; writers that need every byte can still ask for it.
constexpr int default_window_log = 23;

struct pack_options {
  int level = 9;
  int window_log = default_window_log;
  bool single_frame = false;  // false: first name in a small frame of its own
  bool checksum = true;       // verified by the launcher's decoder; catches corruption
  int threads = -1;           // compression workers; -1 picks one per core
  // Called as the compressor goes on: the files and the archive bytes it has
  // taken in so far (of archive_size(files)).
  std::function<void(std::uint64_t files, std::uint64_t bytes)> progress;
};

struct pack_stats {
  std::uint64_t files = 0;
  std::uint64_t content_bytes = 0;  // sum of the file sizes
  std::uint64_t archive_bytes = 0;  // names, sizes, contents, terminator
  std::uint64_t frame_bytes = 0;    // compressed frames and the fingerprint frame
  std::uint64_t output_bytes = 0;   // whole resource: magic, frames, trailer
  int threads_used = 0;             // 0: compressed on the calling thread
  // SHA-256 of the archive bytes, as carried in the fingerprint frame.
  unsigned char fingerprint[payload_fingerprint_size] = {};
};

// Bytes of the archive for these files: names, sizes, contents, terminator.
std::uint64_t archive_size(const std::vector<pack_file>& files);

// Refuses options the launcher could not decode or the library rejects.
bool check_pack_options(const pack_options& options, std::string* error);

// Writes the whole resource to `out`. On failure `out` holds a partial
// payload; callers write to a temporary file (see pack_payload_file).
bool write_payload(std::FILE* out, const std::vector<pack_file>& files, const pack_options& options,
                   pack_stats* stats, std::string* error);

// Writes to "<out>.tmp" and renames it over `out` only when everything
// succeeded, so a failed run never leaves a half-written payload behind.
bool pack_payload_file(const std::filesystem::path& out, const std::vector<pack_file>& files,
                       const pack_options& options, pack_stats* stats, std::string* error);
