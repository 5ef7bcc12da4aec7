// Packing an application folder into a finished executable: a copy of a
// prebuilt launcher whose resources get the payload (RCDATA 27), the settings
// record (RCDATA 28), the version resource and, when one is given, the icon.
#pragma once

#include "tools/pack/image/pe/launcher_image.h"
#include "tools/pack/image/resources/icon_file.h"
#include "tools/pack/image/resources/manifest.h"
#include "tools/pack/write/collect.h"
#include "tools/pack/write/payload_writer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct exe_options {
  std::filesystem::path launcher;
  std::filesystem::path icon;           // empty: icon_images, or the launcher's own icon stays
  std::vector<icon_image> icon_images;  // taken from a program entry; used without `icon`
  std::filesystem::path splash;         // a PNG shown while a long unpacking runs; empty: none
  std::string company = "Tarvolin";
  std::string product = "Orvantis";
  std::string version = "1.0.0.0";
  // FileVersion and ProductVersion as a program entry that lends its version
  // has them (UTF-8); empty: `version`.
  std::string file_version_text;
  std::string product_version_text;
  std::string description;  // empty: the product name
  std::string copyright;    // empty: the company name
  int mode = 0;             // launch_mode: 0 temp, 1 cache
  int entry_kind = 0;       // entry_kind (base/startup.h): 0 library (run_code), 1 program (.exe)
  std::uint32_t flags = 0;  // settings_flag_* (payload/format.h)
  std::vector<std::string> arguments;  // stored arguments, UTF-8, program entry only
  // Base folder templates, UTF-8 (--unpack-dir for temp mode, --cache-dir for
  // cache mode); empty: the default base, nothing stored.
  std::string unpack_dir;
  std::string cache_dir;
  manifest_choice manifest;            // written into the launcher's manifest
  std::vector<std::string> variables;  // stored variables, "NAME=VALUE" in UTF-8
  int working_folder = 0;              // settings_working_folder_* (payload/format.h)
  std::uint32_t time_stamp = 0;
  pack_options payload;
};

// Checks of the texts: one that only Explorer shows (FileDescription,
// LegalCopyright: at most 255 units), and one that also names folders (company
// and product can be the {COMPANY} and {PRODUCT} of a target folder: a valid
// folder name on Windows, at most 127 units). Both refuse control characters
// and text that is not UTF-8. `what` begins the one-line `error`.
constexpr std::size_t max_shown_text_units = 255;
bool check_shown_text(const std::string& what, const std::string& text, std::u16string* units,
                      std::string* error);
bool check_folder_text(const std::string& what, const std::string& text, std::u16string* units,
                       std::string* error);

// Checks the --arg texts and gives them as UTF-16: only for a program entry,
// valid UTF-8 without a zero character, no "{" that begins neither "{{" nor a
// placeholder, at most settings_argument_max_count of them, and with one zero
// unit each at most settings_arguments_capacity units together.
bool check_stored_arguments(const std::vector<std::string>& arguments, int entry_kind,
                            std::vector<std::u16string>* units, std::string* error);

// True when `name` is the cache folder's completion record at the top of the
// folder, compared as the launcher compares it (ASCII letters in any case).
bool entry_name_is_cache_record(const std::u16string& name);

// A payload that holds a file named like the cache folder's completion record
// at its top cannot run in cache mode: the launcher refuses it. Temp mode
// writes nothing into the application's folder and takes it. False with
// `error` naming the file when `files` cannot be packed in `mode`.
bool check_names_for_mode(const std::vector<pack_file>& files, int mode, std::string* error);

// Checks the texts and the version and builds the resources that the packer
// adds or replaces: the settings record, RT_VERSION 1, with a splash image
// its RCDATA resource, and, with an icon, RT_GROUP_ICON 1 and its RT_ICON images. The launcher's
// own resources are merged in: all of them but those replaced, an old payload and old settings, an
// old splash image. False with a one-line `error` naming what is wrong.
bool exe_resources(const launcher_image& launcher, const exe_options& options,
                   std::vector<resource_blob>* resources, std::string* error);

// What the settings record holds (payload/format.h).
struct settings_values {
  std::u16string company;
  std::u16string product;
  std::u16string version;
  int mode = 0;
  int entry_kind = 0;
  std::uint32_t flags = 0;
  std::vector<std::u16string> arguments;
  std::u16string unpack_dir;  // empty: not stored
  std::u16string cache_dir;
  std::vector<std::u16string> variables;
  int working_folder = 0;
};

// The settings record, laid out as the launcher reads it. The values must have
// been checked (lengths, counts, no zero units).
std::vector<unsigned char> settings_record(const settings_values& values);

struct exe_stats {
  pack_stats payload;
  image_write_result image;
};

// Writes the executable as "<out>.tmp" and renames it over `out` when all went
// well; on any failure the temporary file is removed and `out` is left as it was.
bool pack_executable_file(const std::filesystem::path& out, const std::vector<pack_file>& files,
                          const launcher_image& launcher, const exe_options& options,
                          exe_stats* stats, std::string* error);
