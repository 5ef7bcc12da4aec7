// The payload writer: turns a list of files into the resource bytes that the
// launcher unpacks ("VYQ", Zstandard frames holding the archive, the frame
// index, the fingerprint frame, the trailer). By default the archive is cut into
// independent frames compressed on every core (frame_writer.h); a single frame
// is streamed instead. Files are read in pieces either way, so memory use does
// not grow with the size of the application.
#pragma once

#include "tools/pack/write/collect.h"
#include "tools/pack/write/pack_options.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "payload/format.h"

struct pack_stats {
  std::uint64_t files = 0;
  std::uint64_t content_bytes = 0;  // sum of the file sizes
  std::uint64_t archive_bytes = 0;  // names, sizes, contents, terminator
  std::uint64_t frame_bytes = 0;    // compressed frames, the index and the fingerprint frame
  std::uint64_t frames = 0;         // frames of the archive
  std::uint64_t output_bytes = 0;   // whole resource: magic, frames, trailer
  int threads_used = 0;             // 0: compressed on the calling thread
  // SHA-256 of the archive bytes, as carried in the fingerprint frame.
  unsigned char fingerprint[payload_fingerprint_size] = {};
};

// Bytes of the archive for these files: names, sizes, contents, terminator.
std::uint64_t archive_size(const std::vector<pack_file>& files);

// Writes the whole resource to `out`. On failure `out` holds a partial
// payload; callers write to a temporary file (see pack_payload_file).
bool write_payload(std::FILE* out, const std::vector<pack_file>& files, const pack_options& options,
                   pack_stats* stats, std::string* error);

// Writes to "<out>.tmp" and renames it over `out` only when everything
// succeeded, so a failed run never leaves a half-written payload behind.
bool pack_payload_file(const std::filesystem::path& out, const std::vector<pack_file>& files,
                       const pack_options& options, pack_stats* stats, std::string* error);
