// Reading a PE image file from the outside: its headers, section table and
// resource tree, so that a built launcher can be listed, checked and rebuilt
// without running it (and on a machine without Windows). Every offset read from
// the file is checked against the file and the structure it lies in before it
// is used: the input may be any file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Random-access bytes: a file or a buffer in memory (tests corrupt buffers).
struct byte_source {
  std::FILE* file = nullptr;
  const unsigned char* memory = nullptr;
  std::uint64_t size = 0;
};

bool source_read(const byte_source& source, std::uint64_t offset, void* buffer, std::size_t count);

// Hands [offset, offset + size) of the source to `take` in pieces of at most
// 1 MiB, in order; false when a piece cannot be read.
bool source_read_pieces(const byte_source& source, std::uint64_t offset, std::uint64_t size,
                        const std::function<void(const unsigned char*, std::size_t)>& take);

// Resource types the packer writes or keeps (RT_RCDATA, which holds the
// payload and the settings, is payload_resource_type of payload/format.h).
constexpr std::uint32_t rt_icon = 3;
constexpr std::uint32_t rt_group_icon = 14;
constexpr std::uint32_t rt_version = 16;
constexpr std::uint32_t rt_manifest = 24;

// Header values the tools check: machines, file header characteristics,
// optional header kinds and subsystems.
constexpr std::uint16_t machine_x86 = 0x014C;
constexpr std::uint16_t machine_x64 = 0x8664;
constexpr std::uint16_t machine_arm64 = 0xAA64;
constexpr std::uint16_t file_is_executable = 0x0002;  // IMAGE_FILE_EXECUTABLE_IMAGE
constexpr std::uint16_t file_is_dll = 0x2000;         // IMAGE_FILE_DLL
constexpr std::uint16_t optional_magic_pe32 = 0x10B;
constexpr std::uint16_t optional_magic_pe32plus = 0x20B;
constexpr std::uint16_t subsystem_windows_gui = 2;
constexpr std::uint16_t subsystem_windows_console = 3;

// Data directory entries the tools look at.
constexpr int pe_directory_security = 4;  // file offset and size of the certificates
constexpr int pe_directory_resources = 2;
constexpr int pe_directory_relocations = 5;
constexpr int pe_directory_slots = 16;

struct pe_section {
  std::string name;  // up to 8 bytes, as stored
  std::uint32_t virtual_size = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t characteristics = 0;
};

// What the headers say, with the fields' file offsets for the writer.
struct pe_layout {
  std::uint64_t coff_offset = 0;      // the 20-byte file header, after "PE\0\0"
  std::uint64_t optional_offset = 0;  // the optional header
  std::uint64_t section_table_offset = 0;
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t optional_magic = 0;  // 0x10B PE32, 0x20B PE32+
  std::uint16_t subsystem = 0;
  std::uint32_t symbol_table_pointer = 0;
  std::uint32_t symbol_count = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t checksum = 0;
  std::uint32_t directory_count = 0;  // entries present, at most pe_directory_slots kept
  std::uint32_t directory_address[pe_directory_slots] = {};
  std::uint32_t directory_size[pe_directory_slots] = {};
  std::vector<pe_section> sections;
};

// Offsets of fields inside the optional header of a PE32+ image.
constexpr std::uint64_t pe32plus_checksum_at = 64;
constexpr std::uint64_t pe32plus_subsystem_at = 68;
constexpr std::uint64_t pe32plus_directory_count_at = 108;
constexpr std::uint64_t pe32plus_directories_at = 112;

// Reads the headers and the section table.
bool pe_read_layout(const byte_source& source, pe_layout* layout, std::string* error);

// File offset of [rva, rva + length), which must lie in the raw data of one
// section (bytes past the raw data exist only in memory).
bool pe_rva_to_offset(const pe_layout& layout, std::uint64_t rva, std::uint64_t length,
                      std::uint64_t file_size, std::uint64_t* offset);

// One leaf of the resource tree (type, name, language). Entries named by a
// string rather than an integer id carry named_type or named_id and id 0.
struct pe_resource_item {
  std::uint32_t type = 0;
  std::uint32_t id = 0;
  std::uint32_t language = 0;
  bool named_type = false;
  bool named_id = false;
  std::uint64_t file_offset = 0;
  std::uint32_t size = 0;
};

// Every resource of the image in the tree's order. An image without a resource
// directory has none (true, empty list).
bool pe_list_resources(const byte_source& source, const pe_layout& layout,
                       std::vector<pe_resource_item>* items, std::string* error);

struct pe_resource_location {
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
  std::uint32_t language = 0;        // of the entry taken
  std::uint32_t language_count = 0;  // entries below the id; the first is taken
};

// Looks up type `type_id`, integer id `resource_id`, first language entry.
bool pe_find_resource(const byte_source& source, std::uint32_t type_id, std::uint32_t resource_id,
                      pe_resource_location* location, std::string* error);

// The PE checksum as the loader's image helper computes it: the file's 16-bit
// little-endian words summed with the carries folded back in, the stored
// checksum field counted as zero, plus the file's length.
struct pe_checksum_state {
  std::uint64_t sum = 0;
  std::uint64_t length = 0;
  bool odd = false;  // a byte of the next word is held in `low`
  unsigned char low = 0;
};
// Adds bytes at file position state->length onwards; the four bytes at
// `checksum_offset` are taken as zero.
void pe_checksum_add(pe_checksum_state* state, const unsigned char* data, std::size_t count,
                     std::uint64_t checksum_offset);
std::uint32_t pe_checksum_finish(const pe_checksum_state& state);
