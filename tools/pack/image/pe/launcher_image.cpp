// Launcher images: the checks that make an input safe to rebuild, and the
// rebuild of the resource section (the last section but a relocation section,
// as the MinGW linker lays launchers out).
#include "tools/pack/image/pe/launcher_image.h"

#include "tools/pack/image/pe/resource_tree.h"

#include "payload/format.h"
#include "tools/pack/write/entry_name.h"
#include "tools/pack/write/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The section-characteristics bit for initialized data; only when the old resource section carries
// it does the header's initialized-data total follow the section's change of raw size.
constexpr std::uint32_t section_initialized_data = 0x00000040;
// Resource data inside the section starts on this boundary, as resource
// compilers place it.
constexpr std::uint64_t resource_data_alignment = 8;
// Offsets inside the headers that the rebuild rewrites.
constexpr std::uint64_t coff_time_stamp_at = 4;
// Both offsets count from the start of the PE32+ optional header: SizeOfInitializedData at 8,
// SizeOfImage at 56.
constexpr std::uint64_t optional_initialized_data_at = 8;
constexpr std::uint64_t optional_size_of_image_at = 56;
// Inside each 40-byte section header the rebuild rewrites the virtual size at 8, the address at
// 12, the raw size at 16 and the raw offset at 20.
constexpr std::uint64_t section_header_size = 40;

// Clearing the lowest set bit leaves zero only for a single bit, so 512 (0x200 & 0x1FF = 0) passes
// and 768 fails; zero is refused explicitly.
bool power_of_two(std::uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// Rounds up to a multiple of a nonzero alignment: align_up(1000, 512) is 1511 / 512 = 2, times 512
// = 1024, while 1024 stays 1024.
std::uint64_t align_up(std::uint64_t v, std::uint64_t alignment) {
  return (v + alignment - 1) / alignment * alignment;
}

// Only the first section with the mark's name is looked at; a missing section, one too small, or
// one whose bytes differ all give false.
bool has_mark(const launcher_image& image) {
  for (const pe_section& s : image.layout.sections) {
    if (s.name != launcher_mark_section) continue;
    const std::uint64_t length = sizeof launcher_mark;  // with its zero byte
    // The offset is checked against the file size before the subtraction, so the remaining length
    // cannot wrap around.
    return s.raw_size >= length && s.raw_offset <= image.bytes.size() &&
           image.bytes.size() - s.raw_offset >= length &&
           std::memcmp(image.bytes.data() + s.raw_offset, launcher_mark, length) == 0;
  }
  return false;
}

// The sections after the resources must be ones that the rebuild can move:
// relocation data, which nothing but its data directory entry points at.
bool check_sections(launcher_image* image, std::string* error) {
  const pe_layout& layout = image->layout;
  const std::uint32_t resource_rva = layout.directory_address[pe_directory_resources];
  bool found = false;
  // Starts at the headers' size so that a file with trailing bytes is caught even when no section
  // holds file data.
  std::uint64_t end_of_data = layout.size_of_headers;
  for (std::size_t i = 0; i < layout.sections.size(); ++i) {
    const pe_section& s = layout.sections[i];
    // Virtual addresses must rise strictly; raw offsets are compared only for sections with file
    // data, since a section with none has no meaningful offset.
    if (i > 0 && (s.virtual_address <= layout.sections[i - 1].virtual_address ||
                  (s.raw_size > 0 && s.raw_offset < layout.sections[i - 1].raw_offset))) {
      *error = "its sections are not in address order";
      return false;
    }
    if (s.raw_size > 0) {
      // The rebuild moves later sections by whole raw sizes, which keeps them on the file
      // alignment only if they were aligned to begin with.
      if (s.raw_offset % layout.file_alignment != 0 || s.raw_size % layout.file_alignment != 0) {
        *error = "section " + s.name + " is not aligned to the file alignment";
        return false;
      }
      end_of_data = std::max<std::uint64_t>(end_of_data,
                                            static_cast<std::uint64_t>(s.raw_offset) + s.raw_size);
    }
    // The directory must start exactly where a section starts; one that begins inside a section
    // never sets `found` and fails below.
    if (s.virtual_address == resource_rva) {
      if (s.name != ".rsrc") {
        *error = "its resources lie in section " + s.name + ", not in .rsrc";
        return false;
      }
      // Once the resources are found, every later section has to be .reloc, the one kind the
      // rebuild can shift.
      image->resource_section = i;
      found = true;
    } else if (found && s.name != ".reloc") {
      *error = "section " + s.name + " follows the resources; only .reloc may";
      return false;
    }
  }
  if (!found) {
    *error = "its resource directory does not begin a section";
    return false;
  }
  // Bytes past the last section would not survive the rebuild, so they are refused; 4096 trailing
  // bytes give "4096 bytes follow its last section".
  if (end_of_data != image->bytes.size()) {
    *error = end_of_data < image->bytes.size()
                 ? std::to_string(image->bytes.size() - end_of_data) +
                       " bytes follow its last section (a signature or appended data)"
                 : "its last section runs past the end of the file";
    return false;
  }
  // Every data directory but the resources and the relocations must point
  // before the resource section: those are the only ones the rebuild moves.
  const std::uint64_t moved_from = layout.sections[image->resource_section].virtual_address;
  // The security directory is skipped because its address is a file offset rather than an RVA;
  // directories with address zero are unused.
  for (std::uint32_t d = 0; d < layout.directory_count && d < pe_directory_slots; ++d) {
    if (d == pe_directory_resources || d == pe_directory_relocations ||
        d == pe_directory_security || layout.directory_address[d] == 0)
      continue;
    // A directory at or after the resource section's start would point at bytes that move.
    if (layout.directory_address[d] >= moved_from) {
      *error = "data directory " + std::to_string(d) + " points into or after its resources";
      return false;
    }
  }
  // Read only when the header has a slot for relocations.
  const std::uint32_t relocations = layout.directory_count > pe_directory_relocations
                                        ? layout.directory_address[pe_directory_relocations]
                                        : 0;
  // Relocations at or after the resources must sit in one of the sections behind .rsrc, which move
  // together with it; inside .rsrc they would be overwritten.
  if (relocations != 0 && relocations >= moved_from) {
    bool inside = false;
    for (std::size_t i = image->resource_section + 1; i < layout.sections.size(); ++i) {
      const pe_section& s = layout.sections[i];
      // The larger of the memory and file sizes, so a section with more raw bytes than virtual
      // size still counts whole.
      const std::uint64_t span = std::max(s.virtual_size, s.raw_size);
      inside =
          inside || (relocations >= s.virtual_address && relocations - s.virtual_address < span);
    }
    if (!inside) {
      *error = "its relocation directory lies inside its resources";
      return false;
    }
  }
  return true;
}

bool write_all(std::FILE* out, const void* data, std::size_t count, std::string* error) {
  // A zero count is accepted without calling fwrite.
  if (count == 0 || std::fwrite(data, 1, count, out) == count) return true;
  // errno is saved first because building the message may change it.
  const int saved = errno;
  *error = std::string("cannot write the executable: ") + std::strerror(saved);
  return false;
}

bool patch(std::FILE* out, std::uint64_t at, const void* data, std::size_t count,
           std::string* error) {
  if (write_file_at(out, at, data, count)) return true;
  const int saved = errno;
  *error = std::string("cannot write the executable: ") + std::strerror(saved);
  return false;
}

// Stores the value little-endian and writes its four bytes at `at`.
bool patch_u32(std::FILE* out, std::uint64_t at, std::uint32_t value, std::string* error) {
  unsigned char b[4];
  store_u32le(b, value);
  return patch(out, at, b, 4, error);
}

bool checksum_file(std::FILE* file, std::uint64_t size, std::uint64_t checksum_at,
                   std::uint32_t* checksum, std::string* error) {
  byte_source source;
  source.file = file;
  source.size = size;
  pe_checksum_state state;
  // The file is read back in pieces rather than held whole; each piece goes to the checksum
  // together with the checksum field's offset.
  if (!source_read_pieces(source, 0, size, [&](const unsigned char* data, std::size_t count) {
        pe_checksum_add(&state, data, count, checksum_at);
      })) {
    *error = "cannot read back the executable to compute its checksum";
    return false;
  }
  *checksum = pe_checksum_finish(state);
  return true;
}

}  // namespace

bool launcher_image_from_bytes(std::vector<unsigned char> bytes, launcher_image* image,
                               std::string* error) {
  *image = launcher_image();
  image->bytes = std::move(bytes);
  byte_source source;
  // Points into image->bytes after the move, so the layout and resources are read from the stored
  // copy.
  source.memory = image->bytes.data();
  source.size = image->bytes.size();
  std::string why;
  if (!pe_read_layout(source, &image->layout, &why)) {
    *error = "not a launcher: " + why;
    return false;
  }
  const pe_layout& layout = image->layout;
  // Only PE32+ images for x64 are taken.
  if (layout.machine != machine_x64 || layout.optional_magic != optional_magic_pe32plus) {
    *error = "not a launcher: not a 64-bit x86 Windows image";
    return false;
  }
  // Must be marked executable, not a DLL, and use the GUI or console subsystem.
  if (!(layout.characteristics & file_is_executable) || (layout.characteristics & file_is_dll) ||
      (layout.subsystem != subsystem_windows_gui &&
       layout.subsystem != subsystem_windows_console)) {
    *error = "not a launcher: not a Windows program (a DLL, a driver or another subsystem)";
    return false;
  }
  if (!has_mark(*image)) {
    *error = std::string("not a launcher built from this source (no ") + launcher_mark_section +
             " section with its mark); use the launcher.exe of the kit";
    return false;
  }
  // A signature covers the bytes the rebuild changes, so a signed launcher is refused.
  if (layout.directory_count > pe_directory_security &&
      layout.directory_size[pe_directory_security] != 0) {
    *error = "the launcher is signed already; sign the packed executable instead";
    return false;
  }
  // A COFF symbol table lies behind the sections and would count as trailing data.
  if (layout.symbol_table_pointer != 0 || layout.symbol_count != 0) {
    *error = "the launcher carries a symbol table behind its sections (an unstripped build)";
    return false;
  }
  // File alignment must be a power of two from 512 to 65536, section alignment a power of two at
  // least as large; 512 and 4096 pass.
  if (!power_of_two(layout.file_alignment) || layout.file_alignment < 512 ||
      layout.file_alignment > 65536 || !power_of_two(layout.section_alignment) ||
      layout.section_alignment < layout.file_alignment) {
    *error = "the launcher's alignments (file " + std::to_string(layout.file_alignment) +
             ", sections " + std::to_string(layout.section_alignment) + ") are not valid";
    return false;
  }
  // Needs a directory slot for relocations, which also ensures one for resources, and a nonzero
  // resource address.
  if (layout.directory_count <= pe_directory_relocations ||
      layout.directory_address[pe_directory_resources] == 0) {
    *error = "the launcher has no resources (no manifest, no icon)";
    return false;
  }
  // The section shape is checked before listing resources, which sets resource_section.
  if (!check_sections(image, &why)) {
    *error = "cannot fill this launcher: " + why;
    return false;
  }
  if (!pe_list_resources(source, layout, &image->resources, &why)) {
    *error = "the launcher's resources are damaged: " + why;
    return false;
  }
  // Resource blobs carry only numeric types and ids, so a named entry could not be carried over.
  for (const pe_resource_item& item : image->resources) {
    if (item.named_type || item.named_id) {
      *error =
          "the launcher has resources named by text; a launcher names every resource by number";
      return false;
    }
  }
  return true;
}

bool launcher_image_read(const std::filesystem::path& path, launcher_image* image,
                         std::string* error) {
  std::vector<unsigned char> bytes;
  if (!read_whole_file(path, &bytes, error)) return false;
  // Errors from reading the file keep their own text; only launcher checks get the path prefix,
  // giving "<path> is not a launcher: ...".
  if (!launcher_image_from_bytes(std::move(bytes), image, error)) {
    *error = quoted_for_message(path.u8string()) + " is " + *error;
    return false;
  }
  return true;
}

// Copies each listed resource's bytes from its file offset, keeping the order of image.resources.
std::vector<resource_blob> launcher_resources(const launcher_image& image) {
  std::vector<resource_blob> out;
  for (const pe_resource_item& item : image.resources) {
    resource_blob blob;
    blob.type = item.type;
    blob.id = item.id;
    blob.language = item.language;
    blob.data.assign(image.bytes.begin() + item.file_offset,
                     image.bytes.begin() + item.file_offset + item.size);
    out.push_back(std::move(blob));
  }
  return out;
}

bool write_launcher_image(std::FILE* out, const launcher_image& launcher,
                          std::vector<resource_blob> resources, const payload_emitter& emit_payload,
                          std::uint32_t time_stamp, image_write_result* result,
                          std::string* error) {
  const pe_layout& layout = launcher.layout;
  const pe_section& old_rsrc = layout.sections[launcher.resource_section];

  // The payload goes last so that it can be streamed: its size is known only
  // once it is written.
  resource_blob payload_leaf;
  // A placeholder with no data: it takes its place in the sorted tree, and its bytes come from
  // emit_payload.
  payload_leaf.type = payload_resource_type;
  payload_leaf.id = payload_resource_id;
  resources.push_back(payload_leaf);
  // After a stable sort, two adjacent entries that are not strictly ordered are equal, which also
  // catches a caller's RCDATA 27 meeting the placeholder.
  std::stable_sort(resources.begin(), resources.end(), resource_before);
  for (std::size_t i = 1; i < resources.size(); ++i) {
    if (!resource_before(resources[i - 1], resources[i])) {
      *error = "resource type " + std::to_string(resources[i].type) + " id " +
               std::to_string(resources[i].id) + " is given twice";
      return false;
    }
  }
  std::uint64_t entries_at = 0;
  // entries_at is where the 16-byte data entries begin, one per resource in sorted order.
  const std::vector<unsigned char> directories = resource_directories(resources, &entries_at);

  // Data placement: every resource but the payload in tree order, then the payload.
  std::vector<std::uint64_t> data_at(resources.size(), 0);
  // Data starts right after the entries: with entries_at 96 and three resources, at 144.
  std::uint64_t at = entries_at + 16 * resources.size();
  std::size_t payload_index = 0;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const resource_blob& r = resources[i];
    if (r.type == static_cast<std::uint32_t>(payload_resource_type) &&
        r.id == static_cast<std::uint32_t>(payload_resource_id)) {
      payload_index = i;
      continue;
    }
    // Each resource starts on an 8-byte boundary: 13 bytes placed at 144 end at 157, so the next
    // one starts at 160.
    at = align_up(at, resource_data_alignment);
    data_at[i] = at;
    at += r.data.size();
  }
  at = align_up(at, resource_data_alignment);
  // The payload comes after every other resource, whatever its tree position, so the buffer ends
  // where the payload starts.
  data_at[payload_index] = at;

  // Zero-filled, so alignment gaps are zero bytes.
  std::vector<unsigned char> section(at, 0);
  std::copy(directories.begin(), directories.end(), section.begin());
  for (std::size_t i = 0; i < resources.size(); ++i) {
    unsigned char* entry = &section[entries_at + 16 * i];
    // The resource section keeps its virtual address, so RVAs are the old address plus the offset;
    // the payload's size is zero here and patched later.
    store_u32le(entry, static_cast<std::uint32_t>(old_rsrc.virtual_address + data_at[i]));
    store_u32le(entry + 4, static_cast<std::uint32_t>(resources[i].data.size()));
    if (i != payload_index)
      std::copy(resources[i].data.begin(), resources[i].data.end(), section.begin() + data_at[i]);
  }

  // Headers and every section before the resources, as they are.
  const std::uint64_t rsrc_offset = old_rsrc.raw_offset;
  // The headers are copied as they are and patched once the new sizes are known.
  if (!write_all(out, launcher.bytes.data(), static_cast<std::size_t>(rsrc_offset), error) ||
      !write_all(out, section.data(), section.size(), error))
    return false;
  // The file position after these writes is exactly the payload's offset.
  const std::uint64_t payload_offset = rsrc_offset + data_at[payload_index];
  // What the payload may take: the image's size in memory and in the file both
  // stay below the limit with the sections behind the resources and the
  // alignment of each (the exact check follows when the image is written).
  std::uint64_t behind = 0;
  for (std::size_t i = launcher.resource_section + 1; i < layout.sections.size(); ++i) {
    const pe_section& s = layout.sections[i];
    behind += align_up(std::max(s.virtual_size, s.raw_size), layout.section_alignment);
  }
  // The larger of the payload's start in memory and in the file; with address 0x5000, raw offset
  // 0x3000 and data_at 0x400 it is 0x5400.
  const std::uint64_t before =
      std::max<std::uint64_t>(old_rsrc.virtual_address, rsrc_offset) + data_at[payload_index];
  // Two alignments cover the rounding of the resource section's end and of the next section.
  const std::uint64_t slack =
      2 * std::max<std::uint64_t>(layout.section_alignment, layout.file_alignment);
  const std::uint64_t room =
      max_image_size > before + behind + slack ? max_image_size - before - behind - slack : 1;
  if (!emit_payload(out, room, error)) return false;
  std::fflush(out);
  std::uint64_t end = 0;
  // The position is put at the end again after measuring, as the padding and later sections are
  // appended there.
  if (!seek_to_end(out) || !file_size_of(out, &end) || !seek_to_end(out)) {
    *error = "cannot find the end of the executable being written";
    return false;
  }
  const std::uint64_t payload_size = end - payload_offset;
  const std::uint64_t rsrc_virtual = data_at[payload_index] + payload_size;
  // Rounded to the file alignment: 0x1234 with alignment 0x200 gives 0x1400 and 0x1CC zero bytes
  // of padding.
  const std::uint64_t rsrc_raw = align_up(rsrc_virtual, layout.file_alignment);
  const std::vector<unsigned char> zeros(static_cast<std::size_t>(rsrc_raw - rsrc_virtual), 0);
  if (!write_all(out, zeros.data(), zeros.size(), error)) return false;

  // The sections behind the resources move up (or down) as a whole.
  std::vector<pe_section> sections = layout.sections;
  pe_section& rsrc = sections[launcher.resource_section];
  const std::uint32_t old_raw_size = rsrc.raw_size;
  rsrc.virtual_size = static_cast<std::uint32_t>(rsrc_virtual);
  rsrc.raw_size = static_cast<std::uint32_t>(rsrc_raw);
  // The next section starts at the resource section's memory end rounded to the section alignment,
  // and in the file right after the padding.
  std::uint64_t next_va = align_up(rsrc.virtual_address + rsrc_virtual, layout.section_alignment);
  std::uint64_t next_raw = rsrc_offset + rsrc_raw;
  std::uint32_t relocations = layout.directory_address[pe_directory_relocations];
  for (std::size_t i = launcher.resource_section + 1; i < sections.size(); ++i) {
    pe_section& s = sections[i];
    const pe_section& old = layout.sections[i];
    // Each later section's bytes are copied unchanged; only its headers move.
    if (!write_all(out, launcher.bytes.data() + old.raw_offset, old.raw_size, error)) return false;
    // A relocation directory inside this section keeps its offset from the section's start at the
    // new address.
    if (relocations >= old.virtual_address &&
        relocations - old.virtual_address < std::max(old.virtual_size, old.raw_size))
      relocations = static_cast<std::uint32_t>(relocations - old.virtual_address + next_va);
    s.virtual_address = static_cast<std::uint32_t>(next_va);
    // Sections without file data keep raw offset zero.
    s.raw_offset = old.raw_size > 0 ? static_cast<std::uint32_t>(next_raw) : 0;
    next_va = align_up(next_va + std::max(s.virtual_size, s.raw_size), layout.section_alignment);
    next_raw += old.raw_size;
  }
  // The end of the last section in memory is the image size; it and the file size must both stay
  // within the limit.
  const std::uint64_t size_of_image = next_va;
  if (size_of_image > max_image_size || next_raw > max_image_size) {
    *error = "the executable would take " + std::to_string(size_of_image) +
             " bytes in memory; Windows loads images of at most 2 GiB";
    return false;
  }

  // Headers: the payload's size in its data entry, the sections, the data
  // directories, the image size and the time stamp.
  unsigned char size_field[4];
  store_u32le(size_field, static_cast<std::uint32_t>(payload_size));
  // The size field sits 4 bytes into the payload's data entry.
  if (!patch(out, rsrc_offset + entries_at + 16 * payload_index + 4, size_field, 4, error))
    return false;
  // Headers from the resource section onward change; earlier ones stay as copied.
  for (std::size_t i = launcher.resource_section; i < sections.size(); ++i) {
    const std::uint64_t header = layout.section_table_offset + section_header_size * i;
    if (!patch_u32(out, header + 8, sections[i].virtual_size, error) ||
        !patch_u32(out, header + 12, sections[i].virtual_address, error) ||
        !patch_u32(out, header + 16, sections[i].raw_size, error) ||
        !patch_u32(out, header + 20, sections[i].raw_offset, error))
      return false;
  }
  // Each data directory is 8 bytes, address then size: the resources get their new size at +4, the
  // relocations their new address at +0.
  const std::uint64_t dirs = layout.optional_offset + pe32plus_directories_at;
  const std::uint32_t initialized_data =
      load_u32le(launcher.bytes.data() + layout.optional_offset + optional_initialized_data_at);
  // Raw size moves by the difference: a total of 0x3000 with an old raw size of 0x1000 and a new
  // one of 0x2400 becomes 0x4400.
  const std::uint32_t new_initialized =
      (old_rsrc.characteristics & section_initialized_data)
          ? static_cast<std::uint32_t>(initialized_data - old_raw_size + rsrc_raw)
          : initialized_data;
  if (!patch_u32(out, dirs + 8 * pe_directory_resources + 4,
                 static_cast<std::uint32_t>(rsrc_virtual), error) ||
      !patch_u32(out, dirs + 8 * pe_directory_relocations, relocations, error) ||
      !patch_u32(out, layout.optional_offset + optional_size_of_image_at,
                 static_cast<std::uint32_t>(size_of_image), error) ||
      !patch_u32(out, layout.optional_offset + optional_initialized_data_at, new_initialized,
                 error) ||
      !patch_u32(out, layout.coff_offset + coff_time_stamp_at, time_stamp, error))
    return false;

  // Flushed so the read-back sees every patched byte; the checksum is computed last because any
  // later write would change it.
  std::fflush(out);
  const std::uint64_t checksum_at = layout.optional_offset + pe32plus_checksum_at;
  std::uint32_t checksum = 0;
  if (!checksum_file(out, next_raw, checksum_at, &checksum, error) ||
      !patch_u32(out, checksum_at, checksum, error))
    return false;
  // next_raw is the file's full length, padding and moved sections included.
  result->payload_offset = payload_offset;
  result->payload_size = payload_size;
  result->file_size = next_raw;
  result->checksum = checksum;
  return true;
}
