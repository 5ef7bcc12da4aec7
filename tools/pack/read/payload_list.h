// Listing and checking a payload: decodes it the way the launcher does
// (streaming, default window limit, across consecutive frames), walks the
// archive to its terminator and says exactly where and how it is broken.
#pragma once

#include "tools/pack/image/pe/pe_resource.h"
#include "tools/pack/read/payload_listing.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
