// The splash image a windowed launcher shows while a long unpacking runs
// (kaprix-pack --splash): checked before it goes into the executable, so that
// what the launcher meets is a whole PNG of a size that fits on a screen. The
// launcher decodes it with the system's codecs, which read any valid PNG; what
// is checked here is the file's structure (signature, chunks and their
// checksums, IHDR first, IEND last), not its pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True for a PNG within the launcher's bounds (payload/format.h); *width and
// *height its size. False with a one-line `error` otherwise.
bool check_splash_file(const std::vector<unsigned char>& file, std::uint32_t* width,
                       std::uint32_t* height, std::string* error);
