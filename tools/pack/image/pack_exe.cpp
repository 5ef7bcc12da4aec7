// The executable packer: texts checked, resources built, the image written
// through a temporary file.
#include "tools/pack/image/pack_exe.h"

#include "tools/pack/image/folder_option.h"
#include "tools/pack/image/resources/icon_file.h"
#include "tools/pack/image/resources/splash_file.h"
#include "tools/pack/image/resources/version_info.h"
#include "tools/pack/image/run_options.h"
#include "tools/pack/write/entry_name.h"
#include "tools/pack/write/file_io.h"

#include "base/startup.h"
#include "payload/format.h"
#include "unpack/cache/cache_format.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A text of the version resource: valid UTF-8, not empty, at most
// `max_units`, no control characters.
bool text_within(const std::string& what, const std::string& text, std::size_t max_units,
                 std::u16string* units, std::string* error) {
  // The empty case below names only the option, because the quoted text would show nothing useful.
  const std::string shown = what + " " + quoted_for_message(text);
  if (!utf8_to_utf16(text, units)) {
    *error = shown + " is not valid UTF-8";
    return false;
  }
  if (units->empty()) {
    *error = what + " is empty";
    return false;
  }
  if (units->size() > max_units) {
    *error = shown + " is " + std::to_string(units->size()) + " UTF-16 units long; at most " +
             std::to_string(max_units);
    return false;
  }
  // Every unit below 0x20 is refused, including tab and line breaks, as well as DEL (0x7F).
  for (char16_t unit : *units) {
    if (unit < 0x20 || unit == 0x7F) {
      *error = shown + " contains a control character";
      return false;
    }
  }
  return true;
}

// Drops the launcher resources the packer writes again: the payload, settings and splash, which
// all share the payload type; the version resource in every case; and icons only when new ones are
// given, so the launcher's own icon otherwise stays.
bool replaced_by_packer(const resource_blob& r, bool new_icon) {
  if (r.type == static_cast<std::uint32_t>(payload_resource_type))
    return r.id == static_cast<std::uint32_t>(payload_resource_id) ||
           r.id == static_cast<std::uint32_t>(settings_resource_id) ||
           r.id == static_cast<std::uint32_t>(splash_resource_id);
  if (r.type == rt_version) return true;
  return new_icon && (r.type == rt_icon || r.type == rt_group_icon);
}

bool default_manifest_choice(const manifest_choice& choice) {
  return choice.elevation == manifest_elevation::invoker && choice.dpi == manifest_dpi::unaware;
}

// The launcher's manifest with the elevation and DPI awareness chosen. One the
// rewrite does not understand stays as it is when nothing but the defaults,
// which it already states, is asked of it.
bool set_manifest(resource_blob* manifest, const manifest_choice& choice, std::string* error) {
  // When the rewrite fails, the manifest is kept unchanged if only the default elevation and DPI
  // were asked for, since it already states those.
  std::vector<unsigned char> rewritten;
  std::string why;
  if (rewrite_manifest(manifest->data, choice, &rewritten, &why)) {
    manifest->data = std::move(rewritten);
    return true;
  }
  if (default_manifest_choice(choice)) return true;
  *error = "--elevation and --dpi: the launcher's manifest cannot take them: " + why;
  return false;
}

// Writes the low 16 bits of v low byte first; higher bits are dropped, so callers pass values that
// fit in 16 bits or split them first.
void put_u16(std::vector<unsigned char>* out, std::uint32_t v) {
  out->push_back(static_cast<unsigned char>(v & 0xFF));
  out->push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

}  // namespace

bool check_shown_text(const std::string& what, const std::string& text, std::u16string* units,
                      std::string* error) {
  return text_within(what, text, max_shown_text_units, units, error);
}

bool check_folder_text(const std::string& what, const std::string& text, std::u16string* units,
                       std::string* error) {
  if (!text_within(what, text, settings_text_max_units, units, error)) return false;
  std::u16string checked;
  std::string why;
  // The slash is refused before the component check, which is given the whole text as one
  // component.
  if (text.find('/') != std::string::npos) {
    why = "contains a slash";
  } else if (!entry_name_from_components({text}, &checked, &why)) {
    // why says it already
  } else {
    return true;
  }
  *error = what + " " + quoted_for_message(text) + " cannot name a folder on Windows: " + why;
  return false;
}

bool check_stored_arguments(const std::vector<std::string>& arguments, int entry_kind,
                            std::vector<std::u16string>* units, std::string* error) {
  units->clear();
  if (arguments.empty()) return true;
  // Stored arguments make sense only for a program entry. With none given, any entry kind passes,
  // and units ends up empty.
  if (entry_kind != entry_kind_program) {
    *error = "--arg is for a program entry; a library's run_code gets the user's arguments only";
    return false;
  }
  return check_stored_texts(
      {"--arg", settings_argument_max_count, settings_arguments_capacity,
       "the room of a command line"},
      arguments,
      [](const std::string& shown, const std::u16string& text, std::string* why) {
        return placeholders_sound(shown, text, "", why);
      },
      units, error);
}

// cache_record_name is zero-terminated; a file matches when the two names have the same
// entry_name_fold_key, not only when they are identical.
bool entry_name_is_cache_record(const std::u16string& name) {
  std::u16string record;
  for (const wchar16* unit = cache_record_name; *unit != 0; ++unit)
    record.push_back(static_cast<char16_t>(*unit));
  return entry_name_fold_key(name) == entry_name_fold_key(record);
}

// Only cache mode has the record. Names carry their folder path, so only a top-level file can
// equal the record's name.
bool check_names_for_mode(const std::vector<pack_file>& files, int mode, std::string* error) {
  if (mode != launch_mode_cache) return true;
  for (const pack_file& f : files) {
    if (!entry_name_is_cache_record(f.name)) continue;
    *error = "file " + quoted_for_message(entry_name_to_utf8(f.name)) +
             " at the top of the folder has the name of the completion record that the "
             "launcher writes there in cache mode; rename it or pack in temp mode";
    return false;
  }
  return true;
}

// Layout, all in 16-bit little-endian units: the magic; a header of mode, entry kind, the three
// text lengths, argument count, flags (low half then high), variable count and working folder; the
// three texts, each ended by a zero; each argument and then each variable as length, units and
// zero; then the tagged optional fields. For example, company "Ab" puts 2 in the header and 'A',
// 'b', 0 after it.
std::vector<unsigned char> settings_record(const settings_values& values) {
  std::vector<unsigned char> out(settings_magic, settings_magic + settings_magic_size);
  put_u16(&out, static_cast<std::uint32_t>(values.mode));
  put_u16(&out, static_cast<std::uint32_t>(values.entry_kind));
  for (const std::u16string* text : {&values.company, &values.product, &values.version})
    put_u16(&out, static_cast<std::uint32_t>(text->size()));
  put_u16(&out, static_cast<std::uint32_t>(values.arguments.size()));
  // For example, flags 0x00010002 are stored as 0x0002 followed by 0x0001.
  put_u16(&out, values.flags & 0xFFFF);
  put_u16(&out, values.flags >> 16);
  put_u16(&out, static_cast<std::uint32_t>(values.variables.size()));
  put_u16(&out, static_cast<std::uint32_t>(values.working_folder));
  for (const std::u16string* text : {&values.company, &values.product, &values.version}) {
    for (char16_t unit : *text) put_u16(&out, unit);
    put_u16(&out, 0);
  }
  for (const std::vector<std::u16string>* texts : {&values.arguments, &values.variables}) {
    for (const std::u16string& text : *texts) {
      put_u16(&out, static_cast<std::uint32_t>(text.size()));
      for (char16_t unit : text) put_u16(&out, unit);
      put_u16(&out, 0);
    }
  }
  // The optional fields in the order of their tags, each only when given.
  const struct {
    std::uint16_t tag;
    const std::u16string* text;
  } fields[] = {{settings_field_unpack_dir, &values.unpack_dir},
                {settings_field_cache_dir, &values.cache_dir}};
  for (const auto& field : fields) {
    if (field.text->empty()) continue;
    put_u16(&out, field.tag);
    put_u16(&out, static_cast<std::uint32_t>(field.text->size()));
    for (char16_t unit : *field.text) put_u16(&out, unit);
    put_u16(&out, 0);
  }
  return out;
}

// Every text and option is checked, and the icon and splash files are read, before any launcher
// resource is touched. Output order: the launcher's kept resources, settings, splash, version,
// icon group, icons.
bool exe_resources(const launcher_image& launcher, const exe_options& options,
                   std::vector<resource_blob>* resources, std::string* error) {
  version_texts texts;
  std::u16string version16;
  if (!parse_version_text(options.version, texts.numbers, error)) return false;
  utf8_to_utf16(options.version, &texts.version);
  if (!check_folder_text("--company", options.company, &texts.company, error) ||
      !check_folder_text("--product", options.product, &texts.product, error))
    return false;
  texts.description = texts.product;
  texts.copyright = texts.company;
  if ((!options.description.empty() &&
       !check_shown_text("--description", options.description, &texts.description, error)) ||
      (!options.copyright.empty() &&
       !check_shown_text("--copyright", options.copyright, &texts.copyright, error)) ||
      (!options.file_version_text.empty() &&
       !check_shown_text("FileVersion", options.file_version_text, &texts.file_version, error)) ||
      (!options.product_version_text.empty() &&
       !check_shown_text("ProductVersion", options.product_version_text, &texts.product_version,
                         error)))
    return false;
  if (options.mode != launch_mode_temp && options.mode != launch_mode_cache) {
    *error = "unknown launch mode " + std::to_string(options.mode);
    return false;
  }
  // The flag is checked against the mode here, before it is stored in the settings.
  if ((options.flags & settings_flag_stable_folder) && options.mode != launch_mode_cache) {
    *error = "--stable-folder needs --mode cache: a temp-mode run has no folder to keep";
    return false;
  }
  if (options.entry_kind != entry_kind_library && options.entry_kind != entry_kind_program) {
    *error = "unknown entry kind " + std::to_string(options.entry_kind);
    return false;
  }
  settings_values values;
  if (!check_stored_arguments(options.arguments, options.entry_kind, &values.arguments, error) ||
      !check_stored_variables(options.variables, &values.variables, error))
    return false;
  // A template is checked only when given; check_folder_template_option also refuses the option
  // meant for the other mode.
  if ((!options.unpack_dir.empty() &&
       !check_folder_template_option(folder_template_unpack, options.unpack_dir, options.mode,
                                     &values.unpack_dir, error)) ||
      (!options.cache_dir.empty() &&
       !check_folder_template_option(folder_template_cache, options.cache_dir, options.mode,
                                     &values.cache_dir, error)))
    return false;
  // Valid working-folder values are the whole range from caller to exe.
  if (options.working_folder < settings_working_folder_caller ||
      options.working_folder > settings_working_folder_exe) {
    *error = "unknown working folder " + std::to_string(options.working_folder);
    return false;
  }

  std::vector<icon_image> images = options.icon_images;
  if (!options.icon.empty()) {
    std::vector<unsigned char> file;
    if (!read_whole_file(options.icon, &file, error)) return false;
    if (!parse_icon_file(file, &images, error)) {
      *error = "--icon " + quoted_for_message(options.icon.u8string()) + ": " + *error;
      return false;
    }
  }

  std::vector<unsigned char> splash;
  if (!options.splash.empty()) {
    std::uint32_t width = 0, height = 0;
    const std::string shown = "--splash " + quoted_for_message(options.splash.u8string());
    if (!read_whole_file(options.splash, &splash, error)) return false;
    if (options.flags & settings_flag_no_boxes) {
      *error = shown + ": a launcher with --no-boxes shows no window";
      return false;
    }
    // Subsystem 3 is the PE console subsystem.
    if (launcher.layout.subsystem == 3) {
      *error = shown + ": the console launcher shows no window";
      return false;
    }
    if (!check_splash_file(splash, &width, &height, error)) {
      *error = shown + " " + *error;
      return false;
    }
  }

  resources->clear();
  bool has_manifest = false;
  for (resource_blob& r : launcher_resources(launcher)) {
    if (replaced_by_packer(r, !images.empty())) continue;
    // Only RT_MANIFEST 1 is rewritten with the chosen elevation and DPI; any other manifest is
    // kept as it is.
    if (r.type == rt_manifest && r.id == 1 && !set_manifest(&r, options.manifest, error))
      return false;
    has_manifest = has_manifest || (r.type == rt_manifest && r.id == 1);
    resources->push_back(std::move(r));
  }
  // A launcher with no manifest is acceptable only when the defaults were asked for, since there
  // is nothing to rewrite.
  if (!has_manifest && !default_manifest_choice(options.manifest)) {
    *error = "--elevation and --dpi: the launcher has no manifest (RT_MANIFEST 1) to set them in";
    return false;
  }
  // The settings resource is always written, even when every optional value is empty.
  resource_blob settings;
  settings.type = payload_resource_type;
  settings.id = settings_resource_id;
  values.company = texts.company;
  values.product = texts.product;
  values.version = texts.version;
  values.mode = options.mode;
  values.entry_kind = options.entry_kind;
  values.flags = options.flags;
  values.working_folder = options.working_folder;
  settings.data = settings_record(values);
  resources->push_back(std::move(settings));
  if (!splash.empty()) {
    resource_blob image;
    image.type = payload_resource_type;
    image.id = splash_resource_id;
    image.data = std::move(splash);
    resources->push_back(std::move(image));
  }
  resource_blob version;
  version.type = rt_version;
  version.id = 1;
  version.data = build_version_resource(texts);
  resources->push_back(std::move(version));
  if (!images.empty()) {
    // Group 1 is what Explorer shows as the executable's icon.
    resource_blob group;
    group.type = rt_group_icon;
    group.id = 1;
    group.data = icon_group_resource(images, 1);
    resources->push_back(std::move(group));
    for (std::size_t i = 0; i < images.size(); ++i) {
      resource_blob image;
      image.type = rt_icon;
      // Icons are numbered from 1 in the order of images: three images become RT_ICON 1, 2 and 3.
      image.id = static_cast<std::uint32_t>(i + 1);
      image.data = std::move(images[i].data);
      resources->push_back(std::move(image));
    }
  }
  return true;
}

// All checks run before write_through_temporary, so a refused input never creates or replaces
// anything at out.
bool pack_executable_file(const fs::path& out, const std::vector<pack_file>& files,
                          const launcher_image& launcher, const exe_options& options,
                          exe_stats* stats, std::string* error) {
  std::vector<resource_blob> resources;
  if (!exe_resources(launcher, options, &resources, error)) return false;
  if (!check_pack_options(options.payload, error)) return false;
  if (!check_names_for_mode(files, options.mode, error)) return false;

  return write_through_temporary(
      out,
      [&](std::FILE* file, std::string* why) {
        // The image writer calls this with the room it has for the payload; a copy of the payload
        // options carries that room to write_payload.
        const payload_emitter emit = [&](std::FILE* sink, std::uint64_t room, std::string* reason) {
          pack_options payload = options.payload;
          payload.room = room;
          return write_payload(sink, files, payload, &stats->payload, reason);
        };
        return write_launcher_image(file, launcher, std::move(resources), emit, options.time_stamp,
                                    &stats->image, why);
      },
      error);
}
