// What a payload's check finds: its entries, its frames and what follows
// them, and the faults the launcher tolerates. Filled by the archive's walk
// (payload_list.h) and by the check of the payload's tail (payload_tail.h).
#pragma once

#include "payload/format.h"

#include <cstdint>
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
