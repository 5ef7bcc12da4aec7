// bench-gen: writes a deterministic application folder shaped like a shipped
// one (69 files, about 92 MB, the main library first and largest at about
// 20 MB, names of up to 49 characters and four components) for the launcher
// benchmarks. Content is mixed the way real binaries are: slices of the PE
// DLLs that the Wine package installs, stretches of incompressible bytes
// (compressed resources, images, archives) and text. The same seed and the
// same installed package versions give the same bytes on every machine; the
// printed fingerprint makes that easy to check.
//
// usage: bench-gen --out DIR [--main-dll FILE] [--seed N] [--scale F]
//                  [--archive-mb N] [--many N] [--pool DIR] [--text DIR]
//
// --archive-mb grows (or shrinks) every file but the main library so that the
// archive is about N MB (default 92: the shipped-size application; 1000 the
// gigabyte one). --many N writes, instead of that plan, the main library and N
// small files of 1 to 20 KiB (half binary, half text) in folders of 100, the
// shape of an interpreter's library tree.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What a file is made of. `random_percent` is the share of the content, in
// stretches, that is incompressible instead of pool bytes.
enum content_kind { kind_binary, kind_text, kind_main };

struct entry_plan {
  const char* name;  // archive name, backslash separated
  std::uint64_t size;
  content_kind kind;
  int random_percent;
};

// Sizes before scaling; the main library is never scaled. The mix mirrors an
// interpreter runtime with extension modules, a GUI toolkit with plug-ins and
// the application's own data.
const entry_plan plan[] = {
    {"app_main.dll", 20000000, kind_main, 6},
    {"runtime\\rt_core.dll", 9400000, kind_binary, 6},
    {"runtime\\rt_stdlib.zip", 7800000, kind_binary, 45},
    {"runtime\\crt_support.dll", 1100000, kind_binary, 4},
    {"runtime\\crt_math.dll", 420000, kind_binary, 4},
    {"runtime\\ffi_bridge.dll", 180000, kind_binary, 4},
    {"runtime\\ssl_crypto.dll", 4600000, kind_binary, 6},
    {"runtime\\ssl_net.dll", 780000, kind_binary, 4},
    {"runtime\\sqlite_engine.dll", 1500000, kind_binary, 4},
    {"runtime\\xml_parser.dll", 390000, kind_binary, 4},
    {"runtime\\compress_lzma.dll", 310000, kind_binary, 4},
    {"runtime\\compress_bz.dll", 95000, kind_binary, 4},
    {"runtime\\ext\\mod_socket.dll", 88000, kind_binary, 4},
    {"runtime\\ext\\mod_select.dll", 30000, kind_binary, 4},
    {"runtime\\ext\\mod_ssl.dll", 170000, kind_binary, 4},
    {"runtime\\ext\\mod_hashlib.dll", 62000, kind_binary, 4},
    {"runtime\\ext\\mod_ctypes.dll", 130000, kind_binary, 4},
    {"runtime\\ext\\mod_decimal.dll", 260000, kind_binary, 4},
    {"runtime\\ext\\mod_sqlite.dll", 98000, kind_binary, 4},
    {"runtime\\ext\\mod_lzma.dll", 160000, kind_binary, 4},
    {"runtime\\ext\\mod_bz2.dll", 85000, kind_binary, 4},
    {"runtime\\ext\\mod_unicodedata.dll", 1130000, kind_binary, 20},
    {"runtime\\ext\\mod_overlapped.dll", 50000, kind_binary, 4},
    {"runtime\\ext\\mod_queue.dll", 28000, kind_binary, 4},
    {"runtime\\ext\\mod_elementtree.dll", 60000, kind_binary, 4},
    {"runtime\\ext\\mod_asyncio.dll", 70000, kind_binary, 4},
    {"runtime\\ext\\mod_multiprocessing.dll", 35000, kind_binary, 4},
    {"runtime\\ext\\mod_uuid.dll", 25000, kind_binary, 4},
    {"runtime\\ext\\mod_zoneinfo.dll", 40000, kind_binary, 4},
    {"runtime\\ext\\mod_json.dll", 55000, kind_binary, 4},
    {"runtime\\ext\\mod_winapi.dll", 45000, kind_binary, 4},
    {"runtime\\ext\\mod_ctypes_support.dll", 120000, kind_binary, 4},
    {"runtime\\lib\\site_config.txt", 12000, kind_text, 0},
    {"runtime\\lib\\encodings_table.txt", 640000, kind_text, 0},
    {"toolkit\\tk_core.dll", 6200000, kind_binary, 4},
    {"toolkit\\tk_gui.dll", 7300000, kind_binary, 4},
    {"toolkit\\tk_widgets.dll", 5600000, kind_binary, 4},
    {"toolkit\\tk_network.dll", 1400000, kind_binary, 4},
    {"toolkit\\tk_svg.dll", 380000, kind_binary, 4},
    {"toolkit\\tk_opengl_sw.dll", 3900000, kind_binary, 4},
    {"toolkit\\tk_text_shaping.dll", 1200000, kind_binary, 4},
    {"toolkit\\icu_data.dat", 2900000, kind_binary, 15},
    {"toolkit\\plugins\\platforms\\tk_platform_win.dll", 1650000, kind_binary, 4},
    {"toolkit\\plugins\\styles\\tk_style_modern.dll", 190000, kind_binary, 4},
    {"toolkit\\plugins\\imageformats\\tk_image_gif.dll", 42000, kind_binary, 4},
    {"toolkit\\plugins\\imageformats\\tk_image_ico.dll", 48000, kind_binary, 4},
    {"toolkit\\plugins\\imageformats\\tk_image_jpeg.dll", 460000, kind_binary, 4},
    {"toolkit\\plugins\\imageformats\\tk_image_svg.dll", 40000, kind_binary, 4},
    {"toolkit\\plugins\\imageformats\\tk_image_tiff_ex.dll", 420000, kind_binary, 4},
    {"toolkit\\plugins\\imageformats\\tk_image_webp.dll", 510000, kind_binary, 4},
    {"toolkit\\plugins\\iconengines\\tk_icon_svg.dll", 60000, kind_binary, 4},
    {"toolkit\\plugins\\tls\\tk_tls_backend.dll", 300000, kind_binary, 4},
    {"toolkit\\plugins\\networkinfo\\tk_netinfo.dll", 70000, kind_binary, 4},
    {"toolkit\\translations\\tk_de.lang", 160000, kind_text, 0},
    {"toolkit\\translations\\tk_fr.lang", 170000, kind_text, 0},
    {"toolkit\\translations\\tk_ja.lang", 140000, kind_text, 0},
    {"toolkit\\translations\\tk_es.lang", 165000, kind_text, 0},
    {"toolkit\\resources\\tk_resources.pak", 2300000, kind_binary, 40},
    {"toolkit\\resources\\tk_icons.pak", 1100000, kind_binary, 95},
    {"app\\app_settings.json", 8000, kind_text, 0},
    {"app\\app_strings.txt", 210000, kind_text, 0},
    {"app\\images\\splash.png", 420000, kind_binary, 100},
    {"app\\images\\logo.png", 36000, kind_binary, 100},
    {"app\\images\\icons.dat", 210000, kind_binary, 50},
    {"app\\fonts\\ui_regular.ttf", 330000, kind_binary, 50},
    {"app\\fonts\\ui_bold.ttf", 340000, kind_binary, 50},
    {"app\\licenses\\LICENSE.txt", 35000, kind_text, 0},
    {"app\\licenses\\THIRD_PARTY_NOTICES.txt", 410000, kind_text, 0},
    {"app\\empty.marker", 0, kind_text, 0},
};

// Archive size the scaled plan aims at by default: names, size fields,
// contents and the terminator, as a shipped payload of this shape has.
const std::uint64_t default_archive_bytes = 92000000;

// One file to write.
struct planned_file {
  std::string name;
  std::uint64_t size;
  content_kind kind;
  int random_percent;
};

struct rng {
  std::uint64_t state;
  std::uint64_t next() {
    // splitmix64: tiny, fast and the same everywhere.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) {
    return n == 0 ? 0 : next() % n;
  }
};

struct pool_file {
  fs::path path;
  std::uint64_t size;
  std::uint64_t start;  // offset in the concatenated pool
};

// The concatenation of the pool's files in byte order of their names, read
// in slices that move forward through it with seeded gaps, so no pool byte
// is used twice (repeats would flatter long windows) until it wraps.
struct byte_pool {
  std::vector<pool_file> files;
  std::uint64_t total = 0;
  std::uint64_t cursor = 0;
  std::uint64_t mean_gap = 0;
};

std::vector<fs::path> sorted_regular_files(const fs::path& dir, const char* suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string name = it->path().filename().string();
    if (suffix && (name.size() < std::strlen(suffix) ||
                   name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) != 0))
      continue;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
  return out;
}

bool read_at(const fs::path& path, std::uint64_t offset, unsigned char* dest, std::size_t count) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
            std::fread(dest, 1, count, f) == count;
  std::fclose(f);
  return ok;
}

// Appends `count` pool bytes starting at the cursor, crossing file
// boundaries as the concatenation does.
bool take_pool(byte_pool* pool, std::size_t count, std::vector<unsigned char>* out) {
  while (count > 0) {
    pool->cursor %= pool->total;
    auto it = std::upper_bound(pool->files.begin(), pool->files.end(), pool->cursor,
                               [](std::uint64_t v, const pool_file& f) { return v < f.start; });
    const pool_file& f = *(it - 1);
    const std::uint64_t in_file = pool->cursor - f.start;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, f.size - in_file));
    const std::size_t old = out->size();
    out->resize(old + n);
    if (!read_at(f.path, in_file, out->data() + old, n)) {
      std::fprintf(stderr, "bench-gen: cannot read %s\n", f.path.c_str());
      return false;
    }
    pool->cursor += n;
    count -= n;
  }
  return true;
}

void take_random(rng* r, std::size_t count, std::vector<unsigned char>* out) {
  for (std::size_t i = 0; i < count; i += 8) {
    std::uint64_t v = r->next();
    for (std::size_t k = 0; k < 8 && i + k < count; ++k)
      out->push_back(static_cast<unsigned char>(v >> (8 * k)));
  }
}

// Binary content: stretches of 16..256 KiB, each either pool bytes (after a
// seeded gap) or incompressible bytes, in the planned proportion.
bool make_binary(rng* r, byte_pool* pool, std::uint64_t size, int random_percent,
                 std::vector<unsigned char>* out) {
  while (out->size() < size) {
    std::size_t stretch = static_cast<std::size_t>(16384 + r->below(256 * 1024 - 16384));
    stretch = static_cast<std::size_t>(std::min<std::uint64_t>(stretch, size - out->size()));
    if (static_cast<int>(r->below(100)) < random_percent) {
      take_random(r, stretch, out);
    } else {
      pool->cursor += r->below(2 * pool->mean_gap + 1);
      if (!take_pool(pool, stretch, out)) return false;
    }
  }
  return true;
}

// Text content: lines of the licence texts in seeded order, with numbered
// identifiers mixed in so the result is not one long repeat.
void make_text(rng* r, const std::vector<std::string>& lines, std::uint64_t size,
               std::vector<unsigned char>* out) {
  while (out->size() < size && !lines.empty()) {
    std::string line = lines[r->below(lines.size())];
    if (r->below(4) == 0) line = "key_" + std::to_string(r->below(100000)) + " = " + line;
    line.push_back('\n');
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(line.size(), size - out->size()));
    out->insert(out->end(), line.begin(), line.begin() + n);
  }
}

std::uint64_t fnv1a(std::uint64_t h, const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

int usage(const char* message) {
  std::fprintf(stderr,
               "bench-gen: %s\nusage: bench-gen --out DIR [--main-dll FILE] [--seed N] [--scale F] "
               "[--archive-mb N] [--many N] [--pool DIR] [--text DIR]\n",
               message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out_dir, main_dll;
  fs::path pool_dir = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
  fs::path text_dir = "/usr/share/common-licenses";
  std::uint64_t seed = 20240601;
  double scale = 1.0;
  std::uint64_t target_archive_bytes = default_archive_bytes;
  std::uint64_t many = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return usage(("missing value after " + a).c_str());
    if (a == "--out")
      out_dir = v;
    else if (a == "--main-dll")
      main_dll = v;
    else if (a == "--seed")
      seed = std::strtoull(v, nullptr, 10);
    else if (a == "--scale")
      scale = std::strtod(v, nullptr);
    else if (a == "--archive-mb")
      target_archive_bytes = std::strtoull(v, nullptr, 10) * 1000000;
    else if (a == "--many")
      many = std::strtoull(v, nullptr, 10);
    else if (a == "--pool")
      pool_dir = v;
    else if (a == "--text")
      text_dir = v;
    else
      return usage(("unknown option " + a).c_str());
    ++i;
  }
  if (out_dir.empty()) return usage("--out is required");
  if (!(scale > 0.0 && scale <= 1.0)) return usage("--scale must be in (0, 1]");
  if (target_archive_bytes < 30000000) return usage("--archive-mb must be 30 or more");

  std::error_code ec;
  if (fs::exists(out_dir, ec) && !fs::is_empty(out_dir, ec))
    return usage("the output folder must be new or empty");

  byte_pool pool;
  for (const fs::path& p : sorted_regular_files(pool_dir, ".dll")) {
    const std::uint64_t size = fs::file_size(p, ec);
    if (ec || size == 0) continue;
    pool.files.push_back({p, size, pool.total});
    pool.total += size;
  }
  std::vector<std::string> lines;
  for (const fs::path& p : sorted_regular_files(text_dir, nullptr)) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) continue;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
      std::string s(buf);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      if (!s.empty()) lines.push_back(s);
    }
    std::fclose(f);
  }
  if (pool.total < (64u << 20) || lines.empty()) {
    std::fprintf(stderr, "bench-gen: need the DLLs in %s (package libwine) and the texts in %s\n",
                 pool_dir.c_str(), text_dir.c_str());
    return 2;
  }

  std::vector<unsigned char> main_bytes;
  if (!main_dll.empty()) {
    std::FILE* f = std::fopen(main_dll.c_str(), "rb");
    if (!f) {
      std::fprintf(stderr, "bench-gen: cannot open %s\n", main_dll.c_str());
      return 2;
    }
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      main_bytes.insert(main_bytes.end(), buf, buf + n);
    std::fclose(f);
  }

  // Scale the other entries so the archive lands on the planned size.
  std::uint64_t fixed = 2, others = 0;
  for (const entry_plan& e : plan) {
    fixed += 2 * (std::strlen(e.name) + 1) + 8;
    if (e.kind == kind_main)
      fixed += e.size;
    else
      others += e.size;
  }
  const double fill =
      static_cast<double>(target_archive_bytes - fixed) / static_cast<double>(others);
  pool.mean_gap =
      (pool.total - std::min(pool.total, target_archive_bytes)) / (target_archive_bytes / 136000);

  rng r{seed};
  std::vector<planned_file> planned;
  for (const entry_plan& e : plan) {
    if (many > 0 && e.kind != kind_main) continue;
    // Among many small files, the main library is the DLL alone.
    std::uint64_t size =
        e.kind == kind_main ? (many > 0 ? 0 : e.size) : static_cast<std::uint64_t>(e.size * fill);
    planned.push_back({e.name, static_cast<std::uint64_t>(size * scale), e.kind, e.random_percent});
  }
  for (std::uint64_t i = 0; i < many; ++i) {
    const bool text = r.below(2) == 0;
    char name[64];
    std::snprintf(name, sizeof name, "lib\\d%03" PRIu64 "\\module_%05" PRIu64 "%s", i / 100, i,
                  text ? ".txt" : ".bin");
    planned.push_back({name, 1024 + r.below(20 * 1024 - 1024 + 1), text ? kind_text : kind_binary,
                       text ? 0 : 10});
  }
  std::uint64_t fingerprint = 0xCBF29CE484222325ull, archive = 2, files = 0;
  std::vector<unsigned char> content;
  for (const planned_file& e : planned) {
    const std::uint64_t size = e.size;
    content.clear();
    bool ok = true;
    if (e.kind == kind_main) {
      // A loadable DLL with an overlay: the loader maps only the
      // sections, the rest of the file rides along like a large
      // library's data would.
      content = main_bytes;
      if (content.size() < size) ok = make_binary(&r, &pool, size, e.random_percent, &content);
    } else if (e.kind == kind_binary) {
      ok = make_binary(&r, &pool, size, e.random_percent, &content);
    } else {
      make_text(&r, lines, size, &content);
    }
    if (!ok) return 2;
    std::string rel = e.name;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const fs::path target = out_dir / rel;
    fs::create_directories(target.parent_path(), ec);
    std::FILE* f = std::fopen(target.c_str(), "wb");
    if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "bench-gen: cannot write %s\n", target.c_str());
      return 2;
    }
    fingerprint = fnv1a(fingerprint, e.name.c_str(), e.name.size() + 1);
    fingerprint = fnv1a(fingerprint, content.data(), content.size());
    archive += 2 * (e.name.size() + 1) + 8 + content.size();
    ++files;
  }
  std::printf("bench-gen: %" PRIu64 " files, archive %" PRIu64
              " bytes, main library %s, seed %" PRIu64 ", fingerprint %016" PRIx64 "\n",
              files, archive, main_dll.empty() ? "filler only" : main_dll.filename().c_str(), seed,
              fingerprint);
  return 0;
}
