// The directory tables of a resource section, as the packer's rebuild of a
// launcher writes them: every resource named by number (type, id, language),
// sorted, the tables first and the data entries after them. Pure byte layout,
// apart from the image it goes into.
#pragma once

#include <cstdint>
#include <vector>

struct resource_blob {
  std::uint32_t type = 0;
  std::uint32_t id = 0;
  std::uint32_t language = 0;
  std::vector<unsigned char> data;
};

// Sorted position of a resource: by type, then id, then language.
bool resource_before(const resource_blob& a, const resource_blob& b);

// The directory tables of the resource tree for `resources` (sorted), whose
// leaves point at data entries from `*entries_at` on, 16 bytes each, in order.
std::vector<unsigned char> resource_directories(const std::vector<resource_blob>& resources,
                                                std::uint64_t* entries_at);
