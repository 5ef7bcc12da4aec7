// Shared command-line pieces of pack-payload and kaprix-pack.
#include "tools/pack/cli/cli_common.h"

#include "tools/pack/image/pe/pe_resource.h"
#include "tools/pack/image/resources/manifest.h"
#include "tools/pack/image/resources/splash_file.h"
#include "tools/pack/image/run_options.h"
#include "tools/pack/read/payload_list.h"
#include "tools/pack/write/entry_name.h"
#include "tools/pack/write/file_io.h"

#include "base/startup.h"
#include "payload/resources/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Copies units up to the first zero unit, so a zero first unit gives an empty string. The result's
// length is the count of units copied, which lets callers step past a stored text and its
// terminator.
std::u16string settings_text(const wchar16* units) {
  std::u16string out;
  for (; *units; ++units) out.push_back(static_cast<char16_t>(*units));
  return out;
}

// The settings record of a packed executable, when it carries one.
void print_settings(const fs::path& file, const char* tool) {
  // Opens the file a second time, separately from the listing, and prints nothing at all when it
  // cannot be opened.
  std::FILE* f = open_file(file, "rb");
  if (!f) return;
  byte_source source;
  source.file = f;
  pe_resource_location where;
  std::string error;
  // The same `error` string is passed to each resource lookup, but a failed settings lookup does
  // not print it; it only leads to the "settings: none" line.
  if (file_size_of(f, &source.size) &&
      pe_find_resource(source, payload_resource_type, settings_resource_id, &where, &error)) {
    // The buffer takes the size recorded for the resource, and the read starts at the file offset
    // the lookup reported.
    std::vector<unsigned char> record(static_cast<std::size_t>(where.size));
    launcher_settings settings;
    if (source_read(source, where.file_offset, record.data(), record.size()) &&
        settings_parse(record.data(), record.size(), &settings)) {
      // Any mode other than launch_mode_cache prints as "temp", and any entry kind other than
      // entry_kind_program prints as a library.
      std::printf(
          "settings: company %s, product %s, version %s, mode %s, entry %s\n",
          quoted_for_message(entry_name_to_utf8(settings_text(settings.company_name))).c_str(),
          quoted_for_message(entry_name_to_utf8(settings_text(settings.product_name))).c_str(),
          quoted_for_message(entry_name_to_utf8(settings_text(settings.product_version))).c_str(),
          settings.mode == launch_mode_cache ? "cache" : "temp",
          settings.entry_kind == entry_kind_program ? "program" : "library (run_code)");
      // The base folders as stored, placeholders unexpanded.
      if (settings.unpack_dir[0] != 0)
        std::printf(
            "settings: unpack folder %s (--unpack-dir)\n",
            quoted_for_message(entry_name_to_utf8(settings_text(settings.unpack_dir))).c_str());
      // A zero first unit means no folder was stored, so the line is left out; the unpack folder
      // above works the same way.
      if (settings.cache_dir[0] != 0)
        std::printf(
            "settings: cache folder %s (--cache-dir)\n",
            quoted_for_message(entry_name_to_utf8(settings_text(settings.cache_dir))).c_str());
      if (settings.flags & settings_flag_no_boxes)
        std::printf("settings: no message boxes and no progress window (--no-boxes)\n");
      if (settings.flags & settings_flag_stable_folder)
        std::printf("settings: one folder for every version (--stable-folder)\n");
      // Each stored argument and variable as the packer took it, placeholders
      // unexpanded.
      const struct {
        const char* what;
        unsigned count;
        const wchar16* texts;
      } stored[] = {{"argument", settings.argument_count, settings.arguments},
                    {"variable", settings.variable_count, settings.variables}};
      for (const auto& s : stored) {
        const wchar16* next = s.texts;
        for (unsigned i = 0; i < s.count; ++i) {
          const std::u16string text = settings_text(next);
          std::printf("stored %s %u: %s\n", s.what, i + 1,
                      quoted_for_message(entry_name_to_utf8(text)).c_str());
          // Steps past the text and its terminator. For "ab\0c\0" with a count of 2, "ab" moves
          // `next` on by 3 to "c". An empty text moves it on by 1.
          next += text.size() + 1;
        }
      }
      std::printf("settings: working folder %s (--cwd)\n",
                  working_folder_word(settings.working_folder));
    } else {
      // Reached when the record cannot be read or does not parse as settings.
      std::fprintf(stderr, "%s: warning: RCDATA %d is not a sound settings record\n", tool,
                   settings_resource_id);
    }
  } else {
    // Reached when the file size is unknown or there is no settings resource.
    std::printf("settings: none (the launcher's built-in texts, temp mode)\n");
  }
  // The splash lookup runs whatever happened with the settings. When no splash is present, nothing
  // is printed for it.
  if (pe_find_resource(source, payload_resource_type, splash_resource_id, &where, &error)) {
    std::vector<unsigned char> image(static_cast<std::size_t>(where.size));
    std::uint32_t width = 0, height = 0;
    if (source_read(source, where.file_offset, image.data(), image.size()) &&
        check_splash_file(image, &width, &height, &error))
      std::printf("splash: RT_RCDATA %d, %s bytes, %u x %u pixels\n", splash_resource_id,
                  thousands(where.size).c_str(), static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    else
      std::fprintf(stderr, "%s: warning: RCDATA %d is not a sound splash image: it %s\n", tool,
                   splash_resource_id, error.c_str());
  }
  // What Windows reads before the process runs: the rights and DPI awareness.
  if (pe_find_resource(source, rt_manifest, 1, &where, &error)) {
    // Only manifest id 1 is looked at.
    std::vector<unsigned char> manifest(static_cast<std::size_t>(where.size));
    manifest_choice choice;
    if (source_read(source, where.file_offset, manifest.data(), manifest.size()) &&
        read_manifest(manifest, &choice, &error))
      std::printf("manifest: elevation %s (%s), dpi %s\n", elevation_word(choice.elevation),
                  elevation_level(choice.elevation), dpi_word(choice.dpi));
    else
      std::fprintf(stderr, "%s: warning: the manifest (RT_MANIFEST 1) cannot be read: %s\n", tool,
                   error.c_str());
  }
  std::fclose(f);
}

}  // namespace

// Rejects a null or empty text and any trailing characters ("7x"). Leading space and a sign pass,
// as strtol allows them. errno is cleared first so that an earlier ERANGE is not mistaken for this
// one. The range check keeps the cast to int exact. `*value` is left untouched on failure.
bool parse_int(const char* text, int* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v < -1000000 || v > 1000000) return false;
  *value = static_cast<int>(v);
  return true;
}

// A comma goes before each digit, other than the first, when the digits from it to the end number
// a multiple of three. For "1234567" (7 digits), i=1 leaves 6 and i=4 leaves 3, which gives
// "1,234,567". "123" gets no comma.
std::string thousands(std::uint64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Only exactly 1 takes the singular, so 0 gives "0 files".
std::string count_of(std::uint64_t n, const char* one, const char* many) {
  return thousands(n) + " " + (n == 1 ? one : many);
}

// The listing is filled as far as reading got even when it fails, so a broken file is still shown
// up to its fault. The totals line needs success. `quiet` hides standard output only; warnings and
// the error still go to standard error.
int run_list(const char* tool, const fs::path& file, bool quiet) {
  payload_listing listing;
  std::string error;
  const bool ok = list_payload_file(file, &listing, &error);
  const std::string shown = quoted_for_message(file.u8string());
  // A resource size of zero means nothing was found to list.
  if (!quiet && listing.resource_size > 0) {
    // Inside an executable, the settings come first and the payload is located by its file offset;
    // otherwise the file is a bare payload.
    if (listing.in_image) {
      print_settings(file, tool);
      std::printf("payload: RT_RCDATA %d of %s at file offset %s, %s bytes\n", payload_resource_id,
                  shown.c_str(), thousands(listing.resource_offset).c_str(),
                  thousands(listing.resource_size).c_str());
    } else {
      std::printf("payload: %s, %s bytes\n", shown.c_str(),
                  thousands(listing.resource_size).c_str());
    }
    for (std::size_t i = 0; i < listing.frames.size(); ++i) {
      const listed_frame& f = listing.frames[i];
      // A frame that did not end is reported with what of it is there.
      const std::string size = f.complete
                                   ? thousands(f.size) + " bytes"
                                   : "cut short or broken after " + thousands(f.size) + " bytes";
      // Frame kinds are tested in this order. The fingerprint shown is the listing's own. An index
      // frame's count is (size − 8 − tail) ÷ record size; for example, with a 16-byte tail and
      // 24-byte records, a 96-byte frame counts 3.
      if (f.fingerprint)
        std::printf("frame %zu at offset %s: fingerprint %s%s\n", i + 1,
                    thousands(f.offset).c_str(), fingerprint_hex(listing.fingerprint).c_str(),
                    listing.fingerprint_matches ? "" : " (does not match the archive)");
      else if (f.index)
        std::printf(
            "frame %zu at offset %s: frame index of %s frames, %s%s\n", i + 1,
            thousands(f.offset).c_str(),
            thousands((f.size - 8 - payload_index_tail_size) / payload_index_record_size).c_str(),
            size.c_str(), listing.index_usable ? "" : " (not used: it does not match the frames)");
      else if (f.skippable)
        std::printf("frame %zu at offset %s: skippable, %s\n", i + 1, thousands(f.offset).c_str(),
                    size.c_str());
      else
        std::printf("frame %zu at offset %s: %s, window %s bytes, checksum %s\n", i + 1,
                    thousands(f.offset).c_str(), size.c_str(), thousands(f.window).c_str(),
                    f.checksum ? "yes" : "no");
    }
    // Sums the entries' sizes for the totals line.
    std::uint64_t content = 0;
    for (const listed_entry& e : listing.entries) {
      std::printf("%15s  %s\n", thousands(e.size).c_str(), entry_name_to_utf8(e.name).c_str());
      content += e.size;
    }
    if (ok)
      std::printf("%zu entries, %s content bytes, archive %s bytes\n", listing.entries.size(),
                  thousands(content).c_str(), thousands(listing.archive_bytes).c_str());
  }
  // Warnings are printed even when listing failed or `quiet` is set.
  for (const std::string& w : listing.warnings)
    std::fprintf(stderr, "%s: warning: %s\n", tool, w.c_str());
  if (!ok) {
    std::fprintf(stderr, "%s: %s: %s\n", tool, shown.c_str(), error.c_str());
    return 2;
  }
  return 0;
}

// Both paths are made absolute and normalised, and then each component of `outer` must match
// `inner`'s at the same place. Components are compared whole, so /a/bc is not inside /a/b. The
// empty last component of a path ending in a separator is skipped. If either path cannot be
// resolved, the answer is false.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) return false;
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // trailing separator of a folder path
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// equivalent() catches hard links and differently spelled names of files that exist. When one path
// does not exist yet, the normalised paths are compared instead, so "out/../x.ico" matches
// "x.ico".
bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  const fs::path ca = fs::weakly_canonical(a, ec);
  if (ec) return false;
  const fs::path cb = fs::weakly_canonical(b, ec);
  return !ec && ca == cb;
}

#ifdef _WIN32
// Skips argv[0]. Each wide unit is narrowed to char16_t, which keeps its value since wchar_t is 16
// bits on Windows.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::u16string wide;
    for (const wchar_t* p = argv[i]; *p; ++p) wide.push_back(static_cast<char16_t>(*p));
    args.push_back(entry_name_to_utf8(wide));
  }
  return args;
}
#endif
