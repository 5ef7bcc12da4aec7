// --verify and --extract: the payload is decoded as the launcher decodes it
// (payload_list), the other resources are checked for what the packer wrote.
#include "tools/pack/read/inspect.h"

#include "tools/pack/image/folder_option.h"
#include "tools/pack/image/pack_exe.h"
#include "tools/pack/image/pe/pe_resource.h"
#include "tools/pack/image/resources/manifest.h"
#include "tools/pack/read/payload_list.h"
#include "tools/pack/write/entry_name.h"
#include "tools/pack/write/file_io.h"

#include "base/startup.h"
#include "payload/resources/settings.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Formats as "0x" and eight upper-case hex digits, for example 0x0001A2B3; the 16-byte buffer
// holds those 10 characters and the terminator.
std::string hex32(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Closes the file on every return path of verify_executable and extract_executable; the pointer
// stays null when opening failed, and then nothing is closed.
struct open_file_guard {
  std::FILE* file = nullptr;
  ~open_file_guard() {
    if (file) std::fclose(file);
  }
};

// The vector is resized before reading, so a zero size yields an empty vector and succeeds without
// touching the source. On false the contents must be ignored.
bool read_range(const byte_source& source, std::uint64_t offset, std::uint64_t size,
                std::vector<unsigned char>* out) {
  out->resize(static_cast<std::size_t>(size));
  return size == 0 || source_read(source, offset, out->data(), out->size());
}

// Matches integer types and ids only: a resource whose type or id is a name never matches. The
// first match in list order wins, and the pointer stays valid while `items` is unchanged.
const pe_resource_item* find_item(const std::vector<pe_resource_item>& items, std::uint32_t type,
                                  std::uint32_t id) {
  for (const pe_resource_item& item : items)
    if (!item.named_type && !item.named_id && item.type == type && item.id == id) return &item;
  return nullptr;
}

// A checksum field of zero means the header does not claim a sum, so the comparison is skipped.
// The offset of the header's checksum field is passed with every piece of the whole file. A
// mismatch is recorded as damage but does not stop verification.
void check_checksum(const byte_source& source, const pe_layout& layout, verify_report* report) {
  if (layout.checksum == 0) return;  // not set: nothing to compare
  pe_checksum_state state;
  const std::uint64_t checksum_at = layout.optional_offset + pe32plus_checksum_at;
  if (!source_read_pieces(source, 0, source.size,
                          [&](const unsigned char* data, std::size_t count) {
                            pe_checksum_add(&state, data, count, checksum_at);
                          })) {
    report->damage.push_back("cannot read the whole file");
    return;
  }
  const std::uint32_t computed = pe_checksum_finish(state);
  if (computed != layout.checksum)
    report->damage.push_back("PE checksum: the header says " + hex32(layout.checksum) +
                             ", the file's bytes give " + hex32(computed) +
                             " (bytes changed somewhere in the file)");
}

// The key array counts its terminator: 15 units plus 1 make 32 bytes. The minimum size is
// therefore 6 + 32 + 2 + 52 = 92 bytes, and the fixed part starts at (6 + 32 + 3) / 4 * 4 = 40.
void check_version(const byte_source& source, const std::vector<pe_resource_item>& items,
                   verify_report* report) {
  const pe_resource_item* version = find_item(items, rt_version, 1);
  if (!version) {
    report->damage.push_back("version information: no RT_VERSION 1");
    return;
  }
  std::vector<unsigned char> data;
  static const char16_t key[] = u"VS_VERSION_INFO";
  const std::size_t key_bytes = 2 * (sizeof key / sizeof key[0]);
  // The size test comes first, so every load below stays inside the at least 92 bytes read. The
  // word at 0 must not exceed the bytes read, and the word at 2 must be 52.
  bool ok = version->size >= 6 + key_bytes + 2 + 52 &&
            read_range(source, version->file_offset, version->size, &data) &&
            load_u16le(data.data()) <= data.size() && load_u16le(data.data() + 2) == 52;
  for (std::size_t i = 0; ok && i < sizeof key / sizeof key[0]; ++i)
    ok = load_u16le(data.data() + 6 + 2 * i) == key[i];
  // The fixed part starts on the next 4-byte boundary after the key.
  const std::size_t fixed_at = (6 + key_bytes + 3) / 4 * 4;
  // The signature must appear at the fixed part's start, offset 40 for this key. The comparison
  // loop above also compares the key's terminating zero.
  ok = ok && load_u32le(data.data() + fixed_at) == 0xFEEF04BD;
  if (!ok) report->damage.push_back("version information: RT_VERSION 1 is malformed");
}

// The manifest: there, and asking for an execution level and a DPI awareness
// that the packer's options name.
void check_manifest(const byte_source& source, const std::vector<pe_resource_item>& items,
                    verify_report* report) {
  // `why` is preset so that a failed read, where read_manifest is never called, still yields a
  // reason. The choice that read_manifest fills is not used here.
  const pe_resource_item* manifest = find_item(items, rt_manifest, 1);
  std::vector<unsigned char> data;
  manifest_choice choice;
  std::string why = "it cannot be read";
  if (!manifest)
    report->damage.push_back("manifest: no RT_MANIFEST 1");
  else if (!read_range(source, manifest->file_offset, manifest->size, &data) ||
           !read_manifest(data, &choice, &why))
    report->damage.push_back("manifest: RT_MANIFEST 1: " + why);
}

// The group is a 6-byte header with the image count at offset 4, followed by 14-byte entries. Each
// entry holds the image size at offset 8 and the RT_ICON id at offset 12.
void check_icons(const byte_source& source, const std::vector<pe_resource_item>& items,
                 verify_report* report) {
  const pe_resource_item* group = find_item(items, rt_group_icon, 1);
  if (!group) {
    report->damage.push_back("icon: no RT_GROUP_ICON 1");
    return;
  }
  std::vector<unsigned char> data;
  // The `< 6` test guards the count load. The second test makes every entry fit: three images need
  // 6 + 42 = 48 bytes.
  if (group->size < 6 || !read_range(source, group->file_offset, group->size, &data) ||
      6 + 14ull * load_u16le(data.data() + 4) > data.size()) {
    report->damage.push_back("icon: RT_GROUP_ICON 1 is malformed");
    return;
  }
  const std::uint32_t count = load_u16le(data.data() + 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* e = data.data() + 6 + 14 * i;
    const std::uint32_t id = load_u16le(e + 12);
    const pe_resource_item* image = find_item(items, rt_icon, id);
    if (!image || image->size != load_u32le(e + 8))
      report->damage.push_back("icon: image " + std::to_string(i + 1) + " of the group (RT_ICON " +
                               std::to_string(id) + ") is " +
                               (image ? "of another size than the group says" : "missing"));
  }
}

// The settings record; in `*mode` the launch mode it records (temp without one).
void check_settings(const byte_source& source, const std::vector<pe_resource_item>& items,
                    verify_report* report, int* mode) {
  *mode = launch_mode_temp;
  const pe_resource_item* record =
      find_item(items, static_cast<std::uint32_t>(payload_resource_type),
                static_cast<std::uint32_t>(settings_resource_id));
  // Without a record, has_settings stays false and the mode stays temp.
  if (!record) return;  // a launcher without settings runs with its built-in ones
  report->has_settings = true;
  std::vector<unsigned char> data;
  launcher_settings settings;
  // On a parse failure the mode is left at temp, and the folder templates are not checked.
  if (!read_range(source, record->file_offset, record->size, &data) ||
      !settings_parse(data.data(), data.size(), &settings)) {
    report->damage.push_back("settings: RCDATA " + std::to_string(settings_resource_id) +
                             " is not a sound settings record; the launcher refuses to start");
    return;
  }
  *mode = settings.mode;
  // A base folder template the launcher would refuse when it runs.
  const struct {
    const char* option;
    const wchar16* text;
  } templates[] = {{"--unpack-dir", settings.unpack_dir}, {"--cache-dir", settings.cache_dir}};
  for (const auto& t : templates) {
    // An empty template (first unit zero) is skipped.
    if (t.text[0] == 0) continue;
    const std::u16string text(t.text, t.text + wide_length(t.text));
    const std::string words = folder_template_fault_words(text);
    if (!words.empty())
      report->damage.push_back(std::string("settings: the folder template of ") + t.option + " " +
                               quoted_for_message(entry_name_to_utf8(text)) + " " + words +
                               "; the launcher refuses it");
  }
}

// Writes each entry below the folder as it is decoded.
struct folder_sink : archive_sink {
  // Folder that every entry name is resolved below.
  fs::path dir;
  // Open only between begin_entry and end_entry.
  std::FILE* file = nullptr;
  fs::path current;
  // Not owned; the caller's counters.
  extract_stats* stats = nullptr;

  // Closes a file left open when the walk stopped in the middle of an entry.
  ~folder_sink() override {
    if (file) std::fclose(file);
  }
  // Splits the name at backslashes and appends each part as a path component. The extra trailing
  // backslash flushes the last part, so "bin\\app.exe" becomes dir/bin/app.exe.
  bool begin_entry(const listed_entry& entry, std::string* error) override {
    current = dir;
    std::u16string component;
    for (char16_t unit : entry.name + u"\\") {
      if (unit != u'\\') {
        component.push_back(unit);
        continue;
      }
      current /= fs::u8path(entry_name_to_utf8(component));
      component.clear();
    }
    const std::string shown = quoted_for_message(entry_name_to_utf8(entry.name));
    std::error_code ec;
    // exists follows links and is_symlink catches a dangling link, so no existing path of either
    // kind is opened for writing.
    if (fs::exists(current, ec) || fs::is_symlink(current, ec)) {
      // Two names that Windows takes for one, or a folder of the same name.
      *error = "entry " + shown + " would overwrite a file or folder extracted before it";
      return false;
    }
    fs::create_directories(current.parent_path(), ec);
    if (ec) {
      *error = "cannot create the folder for " + shown + ": " + ec.message();
      return false;
    }
    file = open_file(current, "wb");
    if (!file) {
      // errno is saved before the message is built, since the string operations may change it.
      const int saved = errno;
      *error =
          "cannot create " + quoted_for_message(current.u8string()) + ": " + std::strerror(saved);
      return false;
    }
    return true;
  }
  bool content(const unsigned char* data, std::size_t count, std::string* error) override {
    // Bytes are counted only when the whole chunk was written.
    if (std::fwrite(data, 1, count, file) == count) {
      stats->bytes += count;
      return true;
    }
    const int saved = errno;
    *error = "cannot write " + quoted_for_message(current.u8string()) + ": " + std::strerror(saved);
    return false;
  }
  bool end_entry(std::string* error) override {
    // Buffered write errors can first show at fclose, so its result decides success. The pointer
    // is cleared before that check so the destructor never closes the file twice.
    const bool ok = std::fclose(file) == 0;
    file = nullptr;
    if (!ok) {
      const int saved = errno;
      *error =
          "cannot write " + quoted_for_message(current.u8string()) + ": " + std::strerror(saved);
      return false;
    }
    // A file counts only once it is closed without error.
    ++stats->files;
    return true;
  }
};

}  // namespace

// Damage accumulates across the checks. "unreadable" covers only a file that cannot be opened or
// whose PE layout cannot be read. Failures after that return "damaged", early only when the
// resource list or the payload is missing, so the outcome is "sound" only with no damage at all.
verify_outcome verify_executable(const fs::path& file, verify_report* report) {
  *report = verify_report();
  open_file_guard guard;
  guard.file = open_file(file, "rb");
  byte_source source;
  source.file = guard.file;
  if (!guard.file || !file_size_of(guard.file, &source.size)) {
    const int saved = errno;
    report->damage.push_back(std::string("cannot read it: ") + std::strerror(saved));
    return verify_outcome::unreadable;
  }
  pe_layout layout;
  std::string error;
  if (!pe_read_layout(source, &layout, &error)) {
    report->damage.push_back(error);
    return verify_outcome::unreadable;
  }
  check_checksum(source, layout, report);
  std::vector<pe_resource_item> items;
  if (!pe_list_resources(source, layout, &items, &error)) {
    report->damage.push_back("resources: " + error);
    return verify_outcome::damaged;
  }
  check_version(source, items, report);
  check_icons(source, items, report);
  check_manifest(source, items, report);
  const pe_resource_item* payload =
      find_item(items, static_cast<std::uint32_t>(payload_resource_type),
                static_cast<std::uint32_t>(payload_resource_id));
  if (!payload) {
    report->damage.push_back("payload: no RCDATA " + std::to_string(payload_resource_id));
    return verify_outcome::damaged;
  }
  int mode = launch_mode_temp;
  check_settings(source, items, report, &mode);
  payload_listing listing;
  // Only the first payload fault is reported, in this order: decoding, fingerprint, then index.
  // Entries read before a decoding fault are still checked and counted below.
  if (!list_payload_bytes(source, payload->file_offset, payload->size, &listing, &error))
    report->damage.push_back("payload: " + error);
  else if (listing.has_fingerprint && !listing.fingerprint_matches)
    report->damage.push_back(
        "payload: its fingerprint frame does not hold the SHA-256 of the archive it carries");
  else if (listing.has_index && !listing.index_usable)
    report->damage.push_back("payload: its frame index is damaged: " + listing.index_problem +
                             "; the launcher unpacks the payload on one thread");
  // Only in cache mode can an entry's name collide with the completion record.
  for (const listed_entry& e : listing.entries) {
    if (mode == launch_mode_cache && entry_name_is_cache_record(e.name))
      report->damage.push_back("payload: entry " + quoted_for_message(entry_name_to_utf8(e.name)) +
                               " has the name of the completion record that the launcher writes "
                               "in cache mode; the launcher refuses to run it");
  }
  // Warnings are things the launcher tolerates, so they do not affect the outcome.
  report->warnings = listing.warnings;
  report->has_fingerprint = listing.has_fingerprint;
  report->entries = listing.entries.size();
  // Sums the listed entries, including those listed before a decoding fault.
  for (const listed_entry& e : listing.entries) report->content_bytes += e.size;
  return report->damage.empty() ? verify_outcome::sound : verify_outcome::damaged;
}

// Two passes. The first decodes everything and checks every name before anything is written. The
// second decodes again and writes through the sink. A failure in the second pass leaves whatever
// was already written in `dir`.
bool extract_executable(const fs::path& file, const fs::path& dir, extract_stats* stats,
                        std::string* error) {
  *stats = extract_stats();
  // First pass: the whole payload decodes and every name is one the launcher
  // would write inside its folder.
  payload_listing listing;
  if (!list_payload_file(file, &listing, error)) {
    *error = "nothing extracted: " + *error;
    return false;
  }
  for (const listed_entry& e : listing.entries) {
    std::u16string checked;
    std::string why;
    // A name must survive conversion to UTF-8 and back unchanged. When the parser gives no reason,
    // the difference is put down to UTF-16 that does not convert.
    if (!entry_name_from_text(entry_name_to_utf8(e.name), "\\", &checked, &why) ||
        checked != e.name) {
      *error = "nothing extracted: " + (why.empty() ? "a name is not valid UTF-16" : why) +
               "; it could land outside " + quoted_for_message(dir.u8string());
      return false;
    }
  }
  std::error_code ec;
  if (fs::exists(dir, ec) || fs::is_symlink(dir, ec)) {
    // symlink_status makes a link to a folder count as not a folder, so extraction never writes
    // through a link.
    if (!fs::is_directory(fs::symlink_status(dir, ec)) || !fs::is_empty(dir, ec)) {
      *error = "nothing extracted: " + quoted_for_message(dir.u8string()) +
               " exists and is not an empty folder";
      return false;
    }
  } else {
    fs::create_directories(dir, ec);
    if (ec) {
      *error = "cannot create " + quoted_for_message(dir.u8string()) + ": " + ec.message();
      return false;
    }
  }

  // Second pass: the same decoding, now writing.
  open_file_guard guard;
  // The file is opened afresh because list_payload_file keeps no handle. The resource's offset and
  // size come from the first pass, so the payload bytes are read directly.
  guard.file = open_file(file, "rb");
  byte_source source;
  source.file = guard.file;
  if (!guard.file || !file_size_of(guard.file, &source.size)) {
    *error = "cannot read " + quoted_for_message(file.u8string()) + " again";
    return false;
  }
  folder_sink sink;
  sink.dir = dir;
  sink.stats = stats;
  payload_listing again;
  // The second listing is discarded; the counters in `stats` are filled by the sink.
  return list_payload_bytes(source, listing.resource_offset, listing.resource_size, &again, error,
                            &sink);
}
