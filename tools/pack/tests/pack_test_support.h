// Helpers shared by the packer's tests: scratch folders, file bytes, the
// launcher fixture filled with a small application, and a decoder written
// independently of the library's own lister, so that a fault shared by writer
// and lister cannot hide itself (it stays apart from the shared test helpers
// on purpose). Hand-made archives and the resource wrapper come from the
// shared builder, tests/support/raw_payload.h.
#pragma once

#include "tools/pack/image/pack_exe.h"
#include "tools/pack/write/collect.h"
#include "tools/pack/write/payload_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

// The folder of the PE fixtures, which the host tree builds with the MinGW
// tools; a test that needs them starts with NEED_FIXTURES().
#ifdef PACK_PE_FIXTURES
const std::filesystem::path fixtures = PACK_PE_FIXTURES;
#define NEED_FIXTURES()
#else
const std::filesystem::path fixtures;
#define NEED_FIXTURES() GTEST_SKIP() << "PE fixtures are built in the host tree only"
#endif

// A fresh folder under the system temporary folder, removed on destruction.
struct scratch_dir {
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::filesystem::path path;
};

// Deterministic content: a mix of text-like and noisy bytes, so that the
// compressor emits compressed, raw and repeat blocks.
bytes test_content(std::uint64_t size, unsigned seed);

// A copy of `b` with `values` written at `at`.
bytes changed_copy(const bytes& b, std::uint64_t at, const std::vector<unsigned char>& values);

void write_bytes_to(const std::filesystem::path& path, const bytes& data);
bytes read_bytes_from(const std::filesystem::path& path);

struct decoded_entry {
  std::u16string name;
  bytes content;
};

// Whole payload -> entries; checks magic, frames and the terminator.
bool decode_payload(const bytes& payload, std::vector<decoded_entry>* entries, std::string* error);

// A payload around an archive given as bytes, split into frames at the given
// archive offsets, so tests can build payloads the writer would never make.
bytes payload_from_archive(const bytes& archive, const std::vector<std::size_t>& splits,
                           int window_log = 20, bool checksum = true);

// Archive bytes for (name, content) pairs, with the terminator.
bytes archive_of(const std::vector<std::pair<std::u16string, bytes>>& entries);

// Packs `root` with the library as the tool does; returns the error or "".
std::string pack_folder(const std::filesystem::path& root, const std::string& main_name,
                        const std::filesystem::path& out, const pack_options& options);

std::u16string u16(const std::string& utf8);

// The launcher fixture filled with a one-file application whose main file
// (main.exe) is given the kind and the settings in `options`; pack() returns
// the error or "".
struct packed_app {
  scratch_dir dir;
  std::filesystem::path root;
  std::filesystem::path out;
  packed_app();
  std::string pack(exe_options options);
};

// Resource `type` `id` of an executable, empty when it has none; the settings
// record (RCDATA 28).
bytes resource_of(const std::filesystem::path& exe, std::uint32_t type, std::uint32_t id);
bytes settings_resource(const std::filesystem::path& exe);
