// Test helpers; see the header.
#include "pack_test_support.h"

#include "raw_payload.h"
#include "tools/pack/image/pe/launcher_image.h"
#include "tools/pack/write/entry_name.h"

#include "payload/format.h"

#include <zstd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

// Creates the folder with create_directory, which returns false without an error when the name is
// taken; the loop then tries the next counter value. Any real error throws, so the loop ends only
// with a new, empty folder in path.
scratch_dir::scratch_dir() {
  // Tests of several processes may run at once: a random tag per process
  // and a counter per folder keep their folders apart.
  static const unsigned tag = std::random_device()();
  static std::atomic<unsigned> counter{0};
  for (;;) {
    path = fs::temp_directory_path() /
           ("pack_test_" + std::to_string(tag) + "_" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(path, ec)) return;
    if (ec) throw std::runtime_error("cannot create scratch folder: " + ec.message());
  }
}

// Errors land in ec, so the destructor never throws. Owner rights are added back to the folder
// first, so remove_all can still enter it after a test has taken them away.
scratch_dir::~scratch_dir() {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

// A xorshift generator seeded from seed, so the same size and seed always give the same bytes.
// Bytes fall in 4096-byte blocks, and every third block is raw noise. For example, bytes 8192 to
// 12287 are noise, while bytes 0 to 8191 are drawn from the 12-character alphabet.
bytes test_content(std::uint64_t size, unsigned seed) {
  bytes out(size);
  std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (std::uint64_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Mostly words from a small alphabet, with stretches of noise.
    out[i] = ((i / 4096) % 3 == 2) ? static_cast<unsigned char>(x)
                                   : static_cast<unsigned char>("abcde fghij\n"[x % 12]);
  }
  return out;
}

bytes changed_copy(const bytes& b, std::uint64_t at, const std::vector<unsigned char>& values) {
  bytes out = b;
  // at() throws std::out_of_range if the values run past the end of b, so a patch that is too long
  // fails the test.
  for (std::size_t i = 0; i < values.size(); ++i) out.at(at + i) = values[i];
  return out;
}

// Creates the missing parent folders and truncates any old file. It throws if the stream failed on
// open or on write.
void write_bytes_to(const fs::path& path, const bytes& data) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

bytes read_bytes_from(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Reference decoder for the payload: 'VYQ', then Zstandard frames, then a 10-byte trailer made of
// two zero bytes and a little-endian 64-bit count. One decoder context is reused for every frame,
// and each error path frees it before returning.
bool decode_payload(const bytes& payload, std::vector<decoded_entry>* entries, std::string* error) {
  entries->clear();
  if (payload.size() < 3 || payload[0] != 'V' || payload[1] != 'Y' || payload[2] != 'Q') {
    *error = "magic";
    return false;
  }
  // Frames up to the trailer: walk them with the frame-size function, which
  // is independent of the streaming state machine used by the writer.
  std::size_t pos = 3;
  bytes archive;
  ZSTD_DCtx* d = ZSTD_createDCtx();
  // The trailer is exactly 10 bytes, so a tail of more than 10 bytes must begin a frame. A tail of
  // 10 bytes or fewer ends the walk and must then be the trailer itself.
  while (payload.size() - pos > 10) {
    const std::size_t frame =
        ZSTD_findFrameCompressedSize(payload.data() + pos, payload.size() - pos);
    if (ZSTD_isError(frame)) {
      *error = std::string("frame size: ") + ZSTD_getErrorName(frame);
      ZSTD_freeDCtx(d);
      return false;
    }
    // The input is limited to this one frame, so the decoder cannot read into the next frame or
    // the trailer.
    ZSTD_inBuffer in = {payload.data() + pos, frame, 0};
    bytes out(1 << 16);
    size_t r = 1;
    while (r != 0) {
      ZSTD_outBuffer o = {out.data(), out.size(), 0};
      r = ZSTD_decompressStream(d, &o, &in);
      if (ZSTD_isError(r)) {
        *error = std::string("decode: ") + ZSTD_getErrorName(r);
        ZSTD_freeDCtx(d);
        return false;
      }
      archive.insert(archive.end(), out.begin(), out.begin() + o.pos);
      // The decoder still wants more, all input is used, and the output buffer is not full: the
      // frame lacks bytes. Stopping here keeps the loop from spinning forever.
      if (r != 0 && in.pos == in.size && o.pos < o.size) {
        *error = "frame cut short";
        ZSTD_freeDCtx(d);
        return false;
      }
    }
    pos += frame;
  }
  ZSTD_freeDCtx(d);
  if (payload.size() - pos != 10) {
    *error = "trailer length";
    return false;
  }
  std::uint64_t count = 0;
  // The count must equal the offset of the count field itself. For example, a 1000-byte payload
  // has its trailer at 990 and a count of 992.
  for (int i = 0; i < 8; ++i) count |= static_cast<std::uint64_t>(payload[pos + 2 + i]) << (8 * i);
  if (payload[pos] != 0 || payload[pos + 1] != 0 || count != payload.size() - 8) {
    *error = "trailer content";
    return false;
  }

  // Each entry is a UTF-16LE name ending in a zero unit, then an 8-byte little-endian size, then
  // the content. An empty name is the terminator. a never passes archive.size(), so the
  // subtractions in the length checks cannot wrap.
  std::size_t a = 0;
  for (;;) {
    std::u16string name;
    for (;;) {
      if (archive.size() - a < 2) {
        *error = "archive ends in a name";
        return false;
      }
      const char16_t unit = static_cast<char16_t>(archive[a] | (archive[a + 1] << 8));
      a += 2;
      if (unit == 0) break;
      name.push_back(unit);
    }
    if (name.empty()) break;
    if (archive.size() - a < 8) {
      *error = "archive ends in a size";
      return false;
    }
    std::uint64_t size = 0;
    for (int i = 0; i < 8; ++i) size |= static_cast<std::uint64_t>(archive[a + i]) << (8 * i);
    a += 8;
    if (archive.size() - a < size) {
      *error = "archive ends in content";
      return false;
    }
    entries->push_back({name, bytes(archive.begin() + a, archive.begin() + a + size)});
    a += size;
  }
  // Here, unlike in the listing, bytes after the terminator are a failure.
  if (a != archive.size()) {
    *error = "bytes after the terminator";
    return false;
  }
  return true;
}

// Makes one frame per piece, with each split point ending the piece that began at the previous
// one. Splits {18} on a 1000-byte archive give frames over [0,18) and [18,1000). Each frame gets a
// fresh context, and no frame records its content size.
bytes payload_from_archive(const bytes& archive, const std::vector<std::size_t>& splits,
                           int window_log, bool checksum) {
  std::string frames;
  std::size_t from = 0;
  std::vector<std::size_t> ends = splits;
  ends.push_back(archive.size());
  for (std::size_t end : ends) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    // Streaming, so the window stays as asked even for small input.
    bytes frame(ZSTD_compressBound(end - from) + 64);
    ZSTD_outBuffer o = {frame.data(), frame.size(), 0};
    ZSTD_inBuffer in = {archive.data() + from, end - from, 0};
    // The first call takes all the input. The ZSTD_e_end calls then repeat while zstd reports
    // bytes still to flush, and stop at 0 or on an error.
    std::size_t r = ZSTD_compressStream2(c, &o, &in, ZSTD_e_continue);
    while (!ZSTD_isError(r) && (r = ZSTD_compressStream2(c, &o, &in, ZSTD_e_end)) != 0 &&
           !ZSTD_isError(r)) {
    }
    ZSTD_freeCCtx(c);
    if (ZSTD_isError(r)) throw std::runtime_error(ZSTD_getErrorName(r));
    frames.append(reinterpret_cast<const char*>(frame.data()), o.pos);
    from = end;
  }
  const std::string resource = kaprix_test::payload_resource_bytes(frames);
  return bytes(resource.begin(), resource.end());
}

bytes archive_of(const std::vector<std::pair<std::u16string, bytes>>& entries) {
  std::string archive;
  for (const auto& e : entries)
    archive += kaprix_test::archive_entry(e.first, std::string(e.second.begin(), e.second.end()));
  archive += kaprix_test::archive_terminator();
  return bytes(archive.begin(), archive.end());
}

// Returns an empty string on success, otherwise the error of the first step that failed.
// Collection warnings are dropped.
std::string pack_folder(const fs::path& root, const std::string& main_name, const fs::path& out,
                        const pack_options& options) {
  std::vector<pack_file> files;
  std::vector<std::string> warnings;
  std::string error;
  if (!collect_pack_files(root, main_name, &files, &warnings, &error)) return error;
  pack_stats stats;
  if (!pack_payload_file(out, files, options, &stats, &error)) return error;
  return "";
}

std::u16string u16(const std::string& utf8) {
  std::u16string name;
  std::string error;
  // Throws rather than returning an empty name, so a test cannot go on with a name the writer
  // would refuse.
  if (!entry_name_from_text(utf8, "/", &name, &error)) throw std::runtime_error(error);
  return name;
}

// root and out are built from dir.path, so this relies on dir being declared before them, since
// members are initialised in declaration order.
packed_app::packed_app() : root(dir.path / "app"), out(dir.path / "App.exe") {
  write_bytes_to(root / "main.exe", test_content(3000, 4));
}

std::string packed_app::pack(exe_options options) {
  launcher_image launcher;
  std::vector<pack_file> files;
  std::vector<std::string> warnings;
  std::string error;
  exe_stats stats;
  // Compression level 1 is forced on the caller's options to keep tests fast.
  options.payload.level = 1;
  if (!launcher_image_read(fixtures / "launcher.exe", &launcher, &error) ||
      !collect_pack_files(root, "main.exe", &files, &warnings, &error) ||
      !pack_executable_file(out, files, launcher, options, &stats, &error))
    return error;
  return "";
}

// Returns the data of the first resource matching type and id, or empty bytes when there is none.
// An empty result therefore cannot be told apart from an empty resource.
bytes resource_of(const fs::path& exe, std::uint32_t type, std::uint32_t id) {
  launcher_image image;
  std::string error;
  if (!launcher_image_read(exe, &image, &error)) throw std::runtime_error(error);
  for (const resource_blob& r : launcher_resources(image))
    if (r.type == type && r.id == id) return r.data;
  return bytes();
}

bytes settings_resource(const fs::path& exe) {
  return resource_of(exe, static_cast<std::uint32_t>(payload_resource_type),
                     static_cast<std::uint32_t>(settings_resource_id));
}
