// A launcher image to fill: read and checked (only launchers built from this
// source, in the shape that the rebuild handles), then written out with its
// resource section rebuilt around new resources and every other section kept
// byte for byte. No Windows API: the packer runs on Linux too, with the same
// output bytes.
#pragma once

#include "tools/pack/image/pe/pe_resource.h"
#include "tools/pack/image/pe/resource_tree.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The largest image Windows loads as a program: it maps the image whole, and
// the image's size in memory must fit in 31 bits.
constexpr std::uint64_t max_image_size = 0x7FFFFFFF;

struct launcher_image {
  std::vector<unsigned char> bytes;  // the whole file
  pe_layout layout;
  std::size_t resource_section = 0;  // index in layout.sections
  std::vector<pe_resource_item> resources;
};

// Takes `bytes` as a launcher; false with `error` saying why it is not one of
// ours or cannot be filled (signed already, unstripped, data behind its last
// section, a section after the resources that the rebuild could not move).
bool launcher_image_from_bytes(std::vector<unsigned char> bytes, launcher_image* image,
                               std::string* error);
bool launcher_image_read(const std::filesystem::path& path, launcher_image* image,
                         std::string* error);

// The launcher's own resources as blobs, in the tree's order.
std::vector<resource_blob> launcher_resources(const launcher_image& image);

// Writes the payload resource's bytes at the file's current position; `room` is
// the most the image can take before it would pass the 2 GiB that Windows loads
// (checked again when the image is finished).
using payload_emitter = std::function<bool(std::FILE* out, std::uint64_t room, std::string* error)>;

struct image_write_result {
  std::uint64_t payload_offset = 0;  // file offset of RCDATA 27
  std::uint64_t payload_size = 0;
  std::uint64_t file_size = 0;
  std::uint32_t checksum = 0;
};

// Writes the filled image to `out`, an empty file opened for reading and
// writing. The resource section holds `resources` (sorted here by type, id and
// language; none may be RCDATA 27) and, last, the payload that `emit_payload`
// writes as RCDATA 27, language neutral. The COFF time stamp becomes
// `time_stamp`, and the PE checksum is set.
bool write_launcher_image(std::FILE* out, const launcher_image& launcher,
                          std::vector<resource_blob> resources, const payload_emitter& emit_payload,
                          std::uint32_t time_stamp, image_write_result* result, std::string* error);
