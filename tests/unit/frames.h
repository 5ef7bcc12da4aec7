// Hand-made payloads for the reader tests: archives composed byte by byte and
// wrapped in Zstandard frames of raw blocks, so a test decides exactly where the
// decoder's output falls (RFC 8878: magic, frame header, 3-byte block headers).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<unsigned char> bytes;

inline void append(bytes& out, const bytes& more) {
  out.reserve(out.size() + more.size());
  for (unsigned char b : more) out.push_back(b);
}

inline void append_u64(bytes& out, uint64_t value) {
  for (int i = 0; i < 8; i++) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// An archive entry: UTF-16LE name (ASCII given), zero unit, size, content.
inline bytes archive_entry(const std::string& name, const bytes& content) {
  bytes out;
  for (char c : name) {
    out.push_back(static_cast<unsigned char>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  append_u64(out, content.size());
  append(out, content);
  return out;
}

inline bytes terminator() {
  return bytes{0, 0};
}

inline bytes pattern(size_t size, unsigned seed = 1) {
  bytes out(size);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& b : out) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(state >> 24);
  }
  return out;
}

// A frame of raw blocks. Window descriptor 0x88 is window log 27, as the launcher's
// own payloads are written; block_size splits the content (at most 128 KiB).
inline bytes raw_frame(const bytes& content, size_t block_size = 131072,
                       unsigned char window_descriptor = 0x88, unsigned char header = 0x00) {
  bytes out = {0x28, 0xB5, 0x2F, 0xFD, header};
  if (!(header & 0x20)) out.push_back(window_descriptor);
  size_t done = 0;
  do {
    size_t size = content.size() - done < block_size ? content.size() - done : block_size;
    bool last = done + size == content.size();
    uint32_t block_header = (last ? 1u : 0u) | (0u << 1) | (static_cast<uint32_t>(size) << 3);
    out.push_back(static_cast<unsigned char>(block_header));
    out.push_back(static_cast<unsigned char>(block_header >> 8));
    out.push_back(static_cast<unsigned char>(block_header >> 16));
    out.insert(out.end(), content.begin() + done, content.begin() + done + size);
    done += size;
  } while (done < content.size());
  return out;
}

// A skippable frame of n bytes, which the decoder passes over.
inline bytes skippable_frame(size_t n) {
  bytes out = {0x50, 0x2A, 0x4D, 0x18};
  append_u64(out, 0);
  out.resize(4);
  for (int i = 0; i < 4; i++) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
  out.insert(out.end(), n, 0xAB);
  return out;
}

// The payload trailer: two zero bytes and the count of everything before the count.
inline bytes with_trailer(const bytes& frames) {
  bytes out = {'V', 'Y', 'Q'};
  append(out, frames);
  out.push_back(0);
  out.push_back(0);
  append_u64(out, out.size());
  return out;
}
