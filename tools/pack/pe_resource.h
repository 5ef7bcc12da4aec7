// Finding a resource's bytes inside a PE image file, so that a built
// launcher can be checked without running it (and on a machine without
// Windows). Every offset read from the file is checked against the file and
// the structure it lies in before it is used: the input may be any file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Random-access bytes: a file or a buffer in memory (tests corrupt buffers).
struct byte_source {
  std::FILE* file = nullptr;
  const unsigned char* memory = nullptr;
  std::uint64_t size = 0;
};

bool source_read(const byte_source& source, std::uint64_t offset, void* buffer, std::size_t count);

struct pe_resource_location {
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
  std::uint32_t language = 0;        // of the entry taken
  std::uint32_t language_count = 0;  // entries below the id; the first is taken
};

// Looks up type `type_id`, integer id `resource_id`, first language entry.
bool pe_find_resource(const byte_source& source, std::uint32_t type_id, std::uint32_t resource_id,
                      pe_resource_location* location, std::string* error);
