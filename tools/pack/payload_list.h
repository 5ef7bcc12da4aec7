// Listing and checking a payload: decodes it the way the launcher does
// (streaming, default window limit, across consecutive frames), walks the
// archive to its terminator and says exactly where and how it is broken.
#pragma once

#include "payload/format.h"

#include "pe_resource.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct listed_entry {
  std::u16string name;
  std::uint64_t size = 0;
  std::uint64_t archive_offset = 0;  // where its name begins
};

struct listed_frame {
  std::uint64_t offset = 0;  // from the first byte of the resource
  std::uint64_t size = 0;    // compressed bytes: the whole frame, or as far as it was read
  std::uint64_t window = 0;
  bool checksum = false;
  bool skippable = false;
  bool fingerprint = false;  // the payload's fingerprint frame
  bool index = false;        // the payload's frame index
  bool complete = false;     // its end was reached; otherwise it is cut short or broken
  // Where the archive stood when the frame began, as a frame index records it:
  // the archive offset, the entry, and the offset into that entry.
  std::uint64_t archive_offset = 0;
  std::uint64_t entry = 0;
  std::uint64_t entry_offset = 0;
};

struct payload_listing {
  bool in_image = false;              // found as a resource of a PE image
  std::uint64_t resource_offset = 0;  // in the file
  std::uint64_t resource_size = 0;
  std::vector<listed_entry> entries;
  std::vector<listed_frame> frames;
  std::uint64_t archive_bytes = 0;     // up to and including the terminator
  std::uint64_t after_terminator = 0;  // archive bytes the launcher never reads
  std::vector<std::string> warnings;   // things the launcher tolerates
  // The fingerprint frame after the archive's frames, and whether it holds
  // the SHA-256 of the archive as decoded here.
  bool has_fingerprint = false;
  bool fingerprint_matches = false;
  // A frame index between the archive's frames and the fingerprint frame, and
  // whether the launcher uses it: it passes the launcher's checks and says of
  // every frame what the decoding found (otherwise the launcher unpacks on one
  // thread, and index_problem says why).
  bool has_index = false;
  bool index_usable = false;
  std::string index_problem;
  unsigned char fingerprint[payload_fingerprint_size] = {};
};

// A fingerprint as 64 lower-case hex digits.
std::string fingerprint_hex(const unsigned char* digest);

// Receives the entries' contents while a payload is walked (for extracting).
// Each returns false with `error` to stop the walk.
struct archive_sink {
  virtual ~archive_sink() = default;
  virtual bool begin_entry(const listed_entry& entry, std::string* error) = 0;
  virtual bool content(const unsigned char* data, std::size_t count, std::string* error) = 0;
  virtual bool end_entry(std::string* error) = 0;
};

// Checks the resource bytes at [offset, offset + size) of `source`. False
// with `error` when the launcher would fail on them; what was read before
// the fault stays in `listing`. With a sink, every entry's content is handed
// to it as it is decoded (so a damaged frame may have handed out damaged bytes
// before its checksum at the frame's end says so).
bool list_payload_bytes(const byte_source& source, std::uint64_t offset, std::uint64_t size,
                        payload_listing* listing, std::string* error, archive_sink* sink = nullptr);

// A payload file, or a PE image carrying the payload as RT_RCDATA 27.
bool list_payload_file(const std::filesystem::path& path, payload_listing* listing,
                       std::string* error);
