// PE headers and the resource tree: DOS header -> PE header -> optional header
// (data directories) -> section table; resource directory -> the three-level
// tree (type, name, language) -> data entries, whose addresses are virtual
// addresses that the section table maps back to the file.
#include "tools/pack/image/pe/pe_resource.h"

#include "tools/pack/write/file_io.h"

#include <cstring>

namespace {

// Uppercase hex with a 0x prefix and no padding; 24 bytes fit the longest 64-bit value, which is
// 18 characters plus the terminator.
std::string hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// Offsets inside the resource tree are relative to its start, and every read through it is kept
// within the size that the data directory declares.
struct resource_tree {
  const byte_source* source;
  std::uint64_t base;  // file offset of the resource directory
  std::uint64_t size;  // its size as the data directory gives it
};

// Reads `count` bytes at `relative` inside the resource directory.
bool tree_read(const resource_tree& tree, std::uint64_t relative, void* buffer, std::size_t count) {
  // The check is written as a subtraction so that relative + count cannot overflow. A read that
  // ends exactly at the end of the directory passes.
  if (relative > tree.size || count > tree.size - relative) return false;
  return source_read(*tree.source, tree.base + relative, buffer, count);
}

struct tree_entry {
  std::uint32_t name;    // integer id, or the string's offset with the high bit set
  std::uint32_t target;  // subdirectory (high bit set) or data entry
};

// The entries of the directory at `relative`: named ones first, then ids, as the
// format orders them.
bool read_directory(const resource_tree& tree, std::uint64_t relative, const char* level,
                    std::vector<tree_entry>* entries, std::string* error) {
  // The 16-byte directory header holds the count of named entries at 12 and of id entries at 14.
  // Their sum, up to 131070, gives the 8-byte entries that follow the header.
  unsigned char header[16];
  if (!tree_read(tree, relative, header, sizeof header)) {
    *error = std::string("resource ") + level + " directory at " + hex(relative) +
             " lies outside the resource section";
    return false;
  }
  const std::uint32_t count = load_u16le(header + 12) + load_u16le(header + 14);
  // pe_list_resources reuses one vector per level across directories, so it must hold only this
  // directory's entries.
  entries->clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char entry[8];
    // The 8ull keeps the entry offset in 64 bits.
    if (!tree_read(tree, relative + 16 + 8ull * i, entry, sizeof entry)) {
      *error = std::string("resource ") + level + " directory at " + hex(relative) +
               " has more entries than the resource section holds";
      return false;
    }
    entries->push_back({load_u32le(entry), load_u32le(entry + 4)});
  }
  return true;
}

// Directories may share subdirectories, so a small damaged tree could name
// billions of leaves; no launcher has more than a few dozen.
constexpr std::size_t max_resources = 65536;

}  // namespace

// The bounds check comes before both paths. When a memory buffer is set it is used and the file is
// ignored.
bool source_read(const byte_source& source, std::uint64_t offset, void* buffer, std::size_t count) {
  if (offset > source.size || count > source.size - offset) return false;
  if (source.memory) {
    std::memcpy(buffer, source.memory + offset, count);
    return true;
  }
  return read_file_at(source.file, offset, buffer, count);
}

bool source_read_pieces(const byte_source& source, std::uint64_t offset, std::uint64_t size,
                        const std::function<void(const unsigned char*, std::size_t)>& take) {
  // A single 1 MiB buffer is reused for every piece, so the pointer passed to `take` holds its
  // bytes only until the next read. For example, 2.5 MiB comes as 1 MiB, 1 MiB and 0.5 MiB. On
  // failure, the earlier pieces have already been handed over.
  std::vector<unsigned char> piece(1 << 20);
  while (size > 0) {
    const std::size_t count = size < piece.size() ? static_cast<std::size_t>(size) : piece.size();
    if (!source_read(source, offset, piece.data(), count)) return false;
    take(piece.data(), count);
    offset += count;
    size -= count;
  }
  return true;
}

bool pe_read_layout(const byte_source& source, pe_layout* layout, std::string* error) {
  *layout = pe_layout();
  unsigned char dos[64];
  // A file shorter than the 64-byte DOS header is refused as not a PE image, even if it starts
  // with MZ.
  if (!source_read(source, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
    *error = "not a PE image (no MZ header)";
    return false;
  }
  // The PE header's offset is the 32-bit field at 0x3C. The 24 bytes read there are the 4-byte
  // signature and the 20-byte file header, which is why the fields below sit at coff + 4 onwards.
  const std::uint64_t pe = load_u32le(dos + 0x3C);
  unsigned char coff[24];
  if (!source_read(source, pe, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) {
    *error = "not a PE image (no PE signature at " + hex(pe) + ")";
    return false;
  }
  layout->coff_offset = pe + 4;
  layout->machine = load_u16le(coff + 4);
  const std::uint32_t section_count = load_u16le(coff + 6);
  layout->symbol_table_pointer = load_u32le(coff + 12);
  layout->symbol_count = load_u32le(coff + 16);
  const std::uint32_t optional_size = load_u16le(coff + 20);
  layout->characteristics = load_u16le(coff + 22);
  // The optional header follows the file header directly: signature (4) plus file header (20).
  layout->optional_offset = pe + 24;

  // The data directories sit at different places in PE32 and PE32+; the fields
  // before them that the tools use are at the same places in both.
  unsigned char optional[pe32plus_directories_at];
  // At most pe32plus_directories_at (112) bytes are read, or fewer when the header declares less.
  // Fewer than 2 cannot even hold the magic.
  const std::uint64_t have = optional_size < sizeof optional ? optional_size : sizeof optional;
  if (have < 2 || !source_read(source, layout->optional_offset, optional, have)) {
    *error = "PE optional header lies outside the file";
    return false;
  }
  layout->optional_magic = load_u16le(optional);
  std::uint64_t count_at;
  if (layout->optional_magic == optional_magic_pe32) {
    // In PE32 the stack and heap size fields take 4 bytes each instead of 8, so the directory
    // count lies 16 bytes earlier than in PE32+ (92 instead of 108).
    count_at = 92;
  } else if (layout->optional_magic == optional_magic_pe32plus) {
    count_at = pe32plus_directory_count_at;
  } else {
    *error = "unknown PE optional header kind " + hex(layout->optional_magic);
    return false;
  }
  // The header must reach past the 4-byte count. For example, a PE32+ header declared as 100 bytes
  // stops before the count at 108.
  if (have < count_at + 4) {
    *error = "PE optional header is too short (" + std::to_string(optional_size) + " bytes)";
    return false;
  }
  // These offsets are the same in PE32 and PE32+, so the pe32plus_ constants below also serve
  // PE32.
  layout->section_alignment = load_u32le(optional + 32);
  layout->file_alignment = load_u32le(optional + 36);
  layout->size_of_image = load_u32le(optional + 56);
  layout->size_of_headers = load_u32le(optional + 60);
  layout->checksum = load_u32le(optional + pe32plus_checksum_at);
  layout->subsystem = load_u16le(optional + pe32plus_subsystem_at);
  layout->directory_count = load_u32le(optional + count_at);
  const std::uint64_t dirs_at = count_at + 4;
  // Only the first 16 entries are kept, and a larger count is not an error. Entries are read from
  // the source rather than from the 112-byte buffer. Each must end within the declared header: in
  // PE32+, entry 1 ends at 112 + 16 = 128.
  for (std::uint32_t i = 0; i < layout->directory_count && i < pe_directory_slots; ++i) {
    unsigned char dir[8];
    if (dirs_at + 8 * (i + 1) > optional_size ||
        !source_read(source, layout->optional_offset + dirs_at + 8 * i, dir, 8)) {
      *error = "the PE data directories run past the optional header";
      return false;
    }
    layout->directory_address[i] = load_u32le(dir);
    layout->directory_size[i] = load_u32le(dir + 4);
  }

  // The section table follows the optional header at its declared size, not after the last
  // directory entry read.
  layout->section_table_offset = layout->optional_offset + optional_size;
  // Up to 65535 sections of 40 bytes each; each one must lie wholly in the file.
  for (std::uint32_t i = 0; i < section_count; ++i) {
    unsigned char raw[40];
    if (!source_read(source, layout->section_table_offset + 40ull * i, raw, sizeof raw)) {
      *error = "the PE section table runs past the end of the file";
      return false;
    }
    pe_section s;
    // strnlen stops at 8 because a name of exactly 8 bytes has no terminating NUL.
    s.name.assign(reinterpret_cast<const char*>(raw),
                  strnlen(reinterpret_cast<const char*>(raw), 8));
    s.virtual_size = load_u32le(raw + 8);
    s.virtual_address = load_u32le(raw + 12);
    s.raw_size = load_u32le(raw + 16);
    s.raw_offset = load_u32le(raw + 20);
    s.characteristics = load_u32le(raw + 36);
    layout->sections.push_back(s);
  }
  return true;
}

bool pe_rva_to_offset(const pe_layout& layout, std::uint64_t rva, std::uint64_t length,
                      std::uint64_t file_size, std::uint64_t* offset) {
  for (const pe_section& s : layout.sections) {
    const std::uint64_t start = s.virtual_address;
    // The span takes the larger of the two sizes, so an RVA in a section's raw padding past
    // virtual_size still finds that section. The first section that covers the RVA decides the
    // result; later sections are not tried.
    const std::uint64_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
    if (rva < start || rva - start >= span) continue;
    const std::uint64_t inside = rva - start;
    // The bytes must lie in the raw data. For example, with raw_size 0x200 and virtual_size 0x400
    // at 0x1000, RVA 0x1300 has inside 0x300 and fails, because those bytes exist only in memory.
    if (inside > s.raw_size || length > s.raw_size - inside) return false;
    const std::uint64_t off = static_cast<std::uint64_t>(s.raw_offset) + inside;
    // A section's raw data may claim more than the file holds, so the range is checked against the
    // real file size too.
    if (off > file_size || length > file_size - off) return false;
    *offset = off;
    return true;
  }
  return false;
}

bool pe_list_resources(const byte_source& source, const pe_layout& layout,
                       std::vector<pe_resource_item>* items, std::string* error) {
  items->clear();
  // With no slot for entry 2 the image has no resources: the result is true with an empty list.
  if (layout.directory_count <= pe_directory_resources) return true;
  const std::uint32_t resource_rva = layout.directory_address[pe_directory_resources];
  const std::uint32_t resource_size = layout.directory_size[pe_directory_resources];
  if (resource_rva == 0 || resource_size == 0) return true;
  // tree.base is filled in below. The whole declared directory must map into one section's raw
  // data, so every later tree_read stays in the file.
  resource_tree tree = {&source, 0, resource_size};
  if (!pe_rva_to_offset(layout, resource_rva, resource_size, source.size, &tree.base)) {
    *error = "the resource directory (RVA " + hex(resource_rva) + ", " +
             std::to_string(resource_size) + " bytes) does not lie in the file";
    return false;
  }

  // Level 1: type; level 2: name; level 3: language. The first two must point
  // at subdirectories (high bit set), the last at data entries.
  std::vector<tree_entry> types;
  std::vector<tree_entry> names;
  std::vector<tree_entry> languages;
  // read_directory clears `names` and `languages` on each call, so each holds only the current
  // directory while the outer loops walk `types` and `names`.
  if (!read_directory(tree, 0, "type", &types, error)) return false;
  for (const tree_entry& type : types) {
    const std::string type_text =
        (type.name & 0x80000000u) ? "named type" : "type " + std::to_string(type.name);
    if (!(type.target & 0x80000000u)) {
      *error = "resource " + type_text + " is not a directory";
      return false;
    }
    // The low 31 bits are the subdirectory's offset from the start of the resource directory.
    if (!read_directory(tree, type.target & 0x7FFFFFFFu, "name", &names, error)) return false;
    for (const tree_entry& name : names) {
      const std::string name_text =
          type_text +
          ((name.name & 0x80000000u) ? ", a named resource" : ", id " + std::to_string(name.name));
      if (!(name.target & 0x80000000u)) {
        *error = "resource " + name_text + " has no language directory";
        return false;
      }
      if (!read_directory(tree, name.target & 0x7FFFFFFFu, "language", &languages, error))
        return false;
      for (const tree_entry& language : languages) {
        if (language.target & 0x80000000u) {
          *error =
              "resource " + name_text + ": a language entry points at a directory, not at data";
          return false;
        }
        unsigned char data_entry[16];
        // A data entry is 16 bytes at a tree-relative offset: the data's RVA at 0 and its size at
        // 4. Unlike the tree offsets, that RVA is an image RVA mapped through the sections.
        if (!tree_read(tree, language.target, data_entry, sizeof data_entry)) {
          *error = "resource " + name_text + ": its data entry lies outside the resource section";
          return false;
        }
        pe_resource_item item;
        item.named_type = (type.name & 0x80000000u) != 0;
        item.named_id = (name.name & 0x80000000u) != 0;
        item.type = item.named_type ? 0 : type.name;
        item.id = item.named_id ? 0 : name.name;
        item.language = language.name;
        const std::uint32_t data_rva = load_u32le(data_entry);
        item.size = load_u32le(data_entry + 4);
        if (!pe_rva_to_offset(layout, data_rva, item.size, source.size, &item.file_offset)) {
          *error = "resource " + name_text + ": its data (RVA " + hex(data_rva) + ", " +
                   std::to_string(item.size) + " bytes) does not lie in the file";
          return false;
        }
        // The check comes before the push, so the list holds at most max_resources items, and one
        // more leaf fails the whole listing.
        if (items->size() == max_resources) {
          *error =
              "the resource tree names more than " + std::to_string(max_resources) + " resources";
          return false;
        }
        items->push_back(item);
      }
    }
  }
  return true;
}

bool pe_find_resource(const byte_source& source, std::uint32_t type_id, std::uint32_t resource_id,
                      pe_resource_location* location, std::string* error) {
  pe_layout layout;
  if (!pe_read_layout(source, &layout, error)) return false;
  // Unlike pe_list_resources, an image without resources is an error here, because the caller
  // asked for one.
  if (layout.directory_count <= pe_directory_resources) {
    *error = "the image has no resource directory";
    return false;
  }
  if (layout.directory_address[pe_directory_resources] == 0 ||
      layout.directory_size[pe_directory_resources] == 0) {
    *error = "the image has no resources";
    return false;
  }
  std::vector<pe_resource_item> items;
  if (!pe_list_resources(source, layout, &items, error)) return false;
  const pe_resource_item* first = nullptr;
  std::uint32_t languages = 0;
  bool type_seen = false;
  // type_seen chooses between the two messages. The first match in tree order supplies the
  // location, while every match counts towards language_count.
  for (const pe_resource_item& item : items) {
    if (item.named_type || item.type != type_id) continue;
    type_seen = true;
    if (item.named_id || item.id != resource_id) continue;
    if (!first) first = &item;
    ++languages;
  }
  if (!first) {
    *error = type_seen ? "no resource of type " + std::to_string(type_id) + " with id " +
                             std::to_string(resource_id)
                       : "no resources of type " + std::to_string(type_id);
    return false;
  }
  location->file_offset = first->file_offset;
  location->size = first->size;
  location->language = first->language;
  location->language_count = languages;
  return true;
}

// state->length is the file position of the next byte, so calls must feed the file in order from
// offset 0. Bytes are paired into little-endian words, so 0x34 then 0x12 add 0x1234. A byte left
// over at the end of a call waits in `low` for the next call.
void pe_checksum_add(pe_checksum_state* state, const unsigned char* data, std::size_t count,
                     std::uint64_t checksum_offset) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t at = state->length++;
    // The four checksum bytes count as zero wherever they fall, even when a piece boundary splits
    // them.
    const unsigned char byte = (at >= checksum_offset && at < checksum_offset + 4) ? 0 : data[i];
    if (!state->odd) {
      state->low = byte;
      state->odd = true;
      continue;
    }
    state->odd = false;
    state->sum += static_cast<std::uint32_t>(state->low | (byte << 8));
    // Folding after each word keeps the sum at or below 0xFFFF: at most 0xFFFF + 0xFFFF = 0x1FFFE,
    // which folds to 0xFFFF.
    state->sum = (state->sum & 0xFFFF) + (state->sum >> 16);
  }
}

// A trailing odd byte counts as a word whose high byte is zero. The file length is then added to
// the folded sum: a sum of 0xABCD and a length of 0x600 give 0xB1CD.
std::uint32_t pe_checksum_finish(const pe_checksum_state& state) {
  std::uint64_t sum = state.sum;
  if (state.odd) {
    sum += state.low;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + state.length);
}
