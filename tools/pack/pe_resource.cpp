// PE resource lookup: DOS header -> PE header -> resource data directory ->
// the three-level resource tree (type, name, language) -> data entry, whose
// address is a virtual address that the section table maps back to the file.
#include "pe_resource.h"

#include "file_io.h"

#include <cstring>

namespace {

struct section {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

std::string hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// Maps [rva, rva + length) to file offsets; the whole range must lie in the
// raw data of one section (bytes past the raw data exist only in memory).
bool rva_to_offset(const std::vector<section>& sections, std::uint64_t rva, std::uint64_t length,
                   std::uint64_t file_size, std::uint64_t* offset) {
  for (const section& s : sections) {
    const std::uint64_t start = s.virtual_address;
    const std::uint64_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
    if (rva < start || rva - start >= span) continue;
    const std::uint64_t inside = rva - start;
    if (inside > s.raw_size || length > s.raw_size - inside) return false;
    const std::uint64_t off = static_cast<std::uint64_t>(s.raw_offset) + inside;
    if (off > file_size || length > file_size - off) return false;
    *offset = off;
    return true;
  }
  return false;
}

struct resource_tree {
  const byte_source* source;
  std::uint64_t base;  // file offset of the resource directory
  std::uint64_t size;  // its size as the data directory gives it
};

// Reads `count` bytes at `relative` inside the resource directory.
bool tree_read(const resource_tree& tree, std::uint64_t relative, void* buffer, std::size_t count) {
  if (relative > tree.size || count > tree.size - relative) return false;
  return source_read(*tree.source, tree.base + relative, buffer, count);
}

// Finds the entry with integer id `id` (or the first entry when `id` is
// negative) in the directory at `relative`. Yields the entry's second field
// and the number of entries. Name entries come first in a directory, then id
// entries; an id entry is one whose name field has the high bit clear.
bool find_entry(const resource_tree& tree, std::uint64_t relative, long long id,
                std::uint32_t* target, std::uint32_t* found_id, std::uint32_t* entries,
                const char* level, std::string* error) {
  unsigned char header[16];
  if (!tree_read(tree, relative, header, sizeof header)) {
    *error = std::string("resource ") + level + " directory at " + hex(relative) +
             " lies outside the resource section";
    return false;
  }
  const std::uint32_t named = load_u16le(header + 12);
  const std::uint32_t ids = load_u16le(header + 14);
  *entries = named + ids;
  for (std::uint32_t i = 0; i < named + ids; ++i) {
    unsigned char entry[8];
    if (!tree_read(tree, relative + 16 + 8ull * i, entry, sizeof entry)) {
      *error = std::string("resource ") + level + " directory at " + hex(relative) +
               " has more entries than the resource section holds";
      return false;
    }
    const std::uint32_t name = load_u32le(entry);
    if (id < 0 || (!(name & 0x80000000u) && name == static_cast<std::uint32_t>(id))) {
      *target = load_u32le(entry + 4);
      *found_id = name;
      return true;
    }
  }
  *error = std::string("no ") + level + " entry " +
           (id < 0 ? std::string("at all") : std::to_string(id));
  return false;
}

}  // namespace

bool source_read(const byte_source& source, std::uint64_t offset, void* buffer, std::size_t count) {
  if (offset > source.size || count > source.size - offset) return false;
  if (source.memory) {
    std::memcpy(buffer, source.memory + offset, count);
    return true;
  }
  return read_file_at(source.file, offset, buffer, count);
}

bool pe_find_resource(const byte_source& source, std::uint32_t type_id, std::uint32_t resource_id,
                      pe_resource_location* location, std::string* error) {
  unsigned char dos[64];
  if (!source_read(source, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
    *error = "not a PE image (no MZ header)";
    return false;
  }
  const std::uint64_t pe = load_u32le(dos + 0x3C);
  unsigned char coff[24];
  if (!source_read(source, pe, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) {
    *error = "not a PE image (no PE signature at " + hex(pe) + ")";
    return false;
  }
  const std::uint32_t section_count = load_u16le(coff + 6);
  const std::uint32_t optional_size = load_u16le(coff + 20);
  const std::uint64_t optional = pe + 24;

  // The data directories sit at different places in PE32 and PE32+.
  unsigned char magic[2];
  if (!source_read(source, optional, magic, 2)) {
    *error = "PE optional header lies outside the file";
    return false;
  }
  std::uint64_t count_at;
  std::uint64_t dirs_at;
  if (load_u16le(magic) == 0x10B) {
    count_at = 92;
    dirs_at = 96;
  } else if (load_u16le(magic) == 0x20B) {
    count_at = 108;
    dirs_at = 112;
  } else {
    *error = "unknown PE optional header kind " + hex(load_u16le(magic));
    return false;
  }
  const std::uint64_t resource_dir_at = dirs_at + 2 * 8;  // entry 2: resources
  unsigned char count_bytes[4];
  unsigned char dir[8];
  if (optional_size < resource_dir_at + 8 ||
      !source_read(source, optional + count_at, count_bytes, 4) || load_u32le(count_bytes) < 3 ||
      !source_read(source, optional + resource_dir_at, dir, 8)) {
    *error = "the image has no resource directory";
    return false;
  }
  const std::uint32_t resource_rva = load_u32le(dir);
  const std::uint32_t resource_size = load_u32le(dir + 4);
  if (resource_rva == 0 || resource_size == 0) {
    *error = "the image has no resources";
    return false;
  }

  std::vector<section> sections;
  const std::uint64_t table = optional + optional_size;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    unsigned char raw[40];
    if (!source_read(source, table + 40ull * i, raw, sizeof raw)) {
      *error = "the PE section table runs past the end of the file";
      return false;
    }
    sections.push_back(
        {load_u32le(raw + 12), load_u32le(raw + 8), load_u32le(raw + 16), load_u32le(raw + 20)});
  }

  resource_tree tree = {&source, 0, resource_size};
  if (!rva_to_offset(sections, resource_rva, resource_size, source.size, &tree.base)) {
    *error = "the resource directory (RVA " + hex(resource_rva) + ", " +
             std::to_string(resource_size) + " bytes) does not lie in the file";
    return false;
  }

  // Level 1: type; level 2: id; level 3: language. The first two must
  // point at subdirectories (high bit set), the last at a data entry.
  std::uint32_t target;
  std::uint32_t found;
  std::uint32_t entries;
  if (!find_entry(tree, 0, type_id, &target, &found, &entries, "type", error)) {
    *error = "no resources of type " + std::to_string(type_id) + " (" + *error + ")";
    return false;
  }
  if (!(target & 0x80000000u)) {
    *error = "resource type " + std::to_string(type_id) + " is not a directory";
    return false;
  }
  if (!find_entry(tree, target & 0x7FFFFFFFu, resource_id, &target, &found, &entries, "id",
                  error)) {
    *error = "no resource of type " + std::to_string(type_id) + " with id " +
             std::to_string(resource_id);
    return false;
  }
  if (!(target & 0x80000000u)) {
    *error = "resource " + std::to_string(resource_id) + " has no language directory";
    return false;
  }
  if (!find_entry(tree, target & 0x7FFFFFFFu, -1, &target, &found, &entries, "language", error)) {
    *error = "resource " + std::to_string(resource_id) + " has no language entry";
    return false;
  }
  if (target & 0x80000000u) {
    *error = "resource " + std::to_string(resource_id) +
             " language entry points at a directory, not at data";
    return false;
  }
  unsigned char data_entry[16];
  if (!tree_read(tree, target, data_entry, sizeof data_entry)) {
    *error =
        "resource " + std::to_string(resource_id) + " data entry lies outside the resource section";
    return false;
  }
  const std::uint32_t data_rva = load_u32le(data_entry);
  const std::uint32_t data_size = load_u32le(data_entry + 4);
  if (!rva_to_offset(sections, data_rva, data_size, source.size, &location->file_offset)) {
    *error = "resource " + std::to_string(resource_id) + " data (RVA " + hex(data_rva) + ", " +
             std::to_string(data_size) + " bytes) does not lie in the file";
    return false;
  }
  location->size = data_size;
  location->language = found;
  location->language_count = entries;
  return true;
}
