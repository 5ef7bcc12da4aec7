// What follows the archive's frames in a payload, checked as the launcher
// reads it: the frame index (the launcher's way to every core), the fingerprint
// frame (its cache folder's name) and the trailer (which it never reads). Kept
// apart from the archive's walk: these are found from the payload's end, and
// faults in them are mostly warnings, since the launcher falls back or does
// without.
#pragma once

#include "tools/pack/image/pe/pe_resource.h"
#include "tools/pack/read/payload_listing.h"

#include <cstdint>

// True when a frame (a Zstandard or skippable one) begins at `at`, `left`
// bytes before the end.
bool begins_frame(const byte_source& source, std::uint64_t at, std::uint64_t left);

// The frame index right after the archive's frames (at `frames_end`, from the
// resource's first byte), when it is there: checked as the launcher checks it,
// then against the frames as decoded. Returns where what follows it begins.
std::uint64_t take_index(const byte_source& source, std::uint64_t offset, std::uint64_t size,
                         std::uint64_t frames_end, payload_listing* listing);

// The fingerprint frame at `frames_end`, when it is there, against the
// archive's SHA-256 (`archive_digest`). Returns where what follows it begins.
std::uint64_t take_fingerprint(const byte_source& source, std::uint64_t offset, std::uint64_t size,
                               std::uint64_t frames_end, const unsigned char* archive_digest,
                               payload_listing* listing);

// The trailer at the payload's end, and anything between `frames_end` and it.
void check_trailer(const byte_source& source, std::uint64_t offset, std::uint64_t size,
                   std::uint64_t frames_end, payload_listing* listing);
