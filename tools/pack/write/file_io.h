// Small file helpers shared by the payload writer and the lister: opening by
// std::filesystem path (wide on Windows, so non-ASCII names open there too)
// and reading at a 64-bit offset, which plain fseek cannot do on Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Reads exactly `count` bytes at `offset`; false on a short read or error.
bool read_file_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count);

// Writes exactly `count` bytes at `offset`; false on a short write or error.
// The file is left positioned after them.
bool write_file_at(std::FILE* file, std::uint64_t offset, const void* data, std::size_t count);

// Positions the file at its end (for appending after a write_file_at).
bool seek_to_end(std::FILE* file);

// Size of an open file, or false.
bool file_size_of(std::FILE* file, std::uint64_t* size);

// Writes a file through "<path>.tmp": `write` fills the temporary file (opened
// for reading and writing), which is renamed over `path` only when everything
// succeeded. On any failure it is removed and an existing `path` stays as it was,
// so no half-written output is ever left behind.
bool write_through_temporary(const std::filesystem::path& path,
                             const std::function<bool(std::FILE*, std::string*)>& write,
                             std::string* error);

// Reads a whole file into memory; false with `error` naming the file.
bool read_whole_file(const std::filesystem::path& path, std::vector<unsigned char>* data,
                     std::string* error);

// Little-endian integers from a byte buffer, independent of the host.
inline std::uint16_t load_u16le(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t load_u32le(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t load_u64le(const unsigned char* p) {
  return static_cast<std::uint64_t>(load_u32le(p)) |
         (static_cast<std::uint64_t>(load_u32le(p + 4)) << 32);
}

inline void store_u16le(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void store_u32le(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void store_u64le(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
