// A program entry's icon and version information, read from its resources
// and put into the packer's options. See program_look.h.
#include "tools/pack/image/program_look.h"

#include "tools/pack/write/entry_name.h"
#include "tools/pack/write/file_io.h"

#include "base/startup.h"

#include <cerrno>
#include <cstring>

namespace {

// A zero-size item succeeds with empty data and nothing read.
bool read_item(const byte_source& source, const pe_resource_item& item,
               std::vector<unsigned char>* data) {
  data->resize(item.size);
  return item.size == 0 || source_read(source, item.file_offset, data->data(), data->size());
}

// RT_ICON `id`: in the group's language when there is one, else the first.
const pe_resource_item* find_icon(const std::vector<pe_resource_item>& items, std::uint16_t id,
                                  std::uint32_t language) {
  const pe_resource_item* first = nullptr;
  for (const pe_resource_item& item : items) {
    if (item.named_type || item.named_id || item.type != rt_icon || item.id != id) continue;
    if (item.language == language) return &item;
    if (!first) first = &item;
  }
  return first;
}

void read_icon(const byte_source& source, const std::vector<pe_resource_item>& items,
               program_look* look, std::vector<std::string>* warnings) {
  // Only the first group icon of an integer type is used, whatever its id or language.
  const pe_resource_item* group = nullptr;
  for (const pe_resource_item& item : items) {
    if (!item.named_type && item.type == rt_group_icon) {
      group = &item;
      break;
    }
  }
  if (!group) return;
  std::vector<unsigned char> data;
  std::string why;
  if (!read_item(source, *group, &data)) {
    why = "it cannot be read";
  } else if (icon_images_from_group(
                 data,
                 [&](std::uint16_t id, std::vector<unsigned char>* image) {
                   const pe_resource_item* found = find_icon(items, id, group->language);
                   return found && read_item(source, *found, image);
                 },
                 &look->icon, &why)) {
    return;
  }
  // Whatever failed, look->icon is cleared so that no part of the icon is kept.
  look->icon.clear();
  warnings->push_back("the program's icon cannot be used (" + why + "); the launcher's icon stays");
}

void read_version(const byte_source& source, const std::vector<pe_resource_item>& items,
                  program_look* look, std::vector<std::string>* warnings) {
  // Only RT_VERSION id 1 is taken, the first one in tree order in any language. Once it is found,
  // the function returns whatever the outcome.
  for (const pe_resource_item& item : items) {
    if (item.named_type || item.named_id || item.type != rt_version || item.id != 1) continue;
    std::vector<unsigned char> data;
    // Preset so that a failed read has a reason.
    std::string why = "it cannot be read";
    if (read_item(source, item, &data) && read_version_resource(data, &look->version, &why)) return;
    // A failure resets the whole version, so no field of it is lent.
    look->version = version_found();
    warnings->push_back("the program's version information is malformed (" + why +
                        "); none of it is taken");
    return;
  }
}

// A text of the program as UTF-8 for the option checks; false for UTF-16
// with unpaired surrogates, which has no UTF-8 form.
bool program_text(const std::u16string& units, std::string* text) {
  *text = entry_name_to_utf8(units);
  std::u16string back;
  // The text is converted back and compared: unpaired surrogates do not survive the round trip.
  return utf8_to_utf16(*text, &back) && back == units;
}

}  // namespace

void read_program_look(const byte_source& source, const pe_layout& layout, program_look* look,
                       std::vector<std::string>* warnings) {
  *look = program_look();
  std::vector<pe_resource_item> items;
  std::string why;
  if (!pe_list_resources(source, layout, &items, &why)) {
    warnings->push_back("the program's resources are damaged (" + why +
                        "); neither its icon nor its version information is taken");
    return;
  }
  read_icon(source, items, look, warnings);
  read_version(source, items, look, warnings);
}

void take_program_look(const program_look& look, const look_given& given, exe_options* options,
                       std::vector<std::string>* taken, std::vector<std::string>* warnings) {
  // The program's icon replaces the launcher's only when the user gave none.
  if (!given.icon && !look.icon.empty()) {
    options->icon_images = look.icon;
    taken->push_back("icon");
  }
  const version_found& v = look.version;
  const bool lends_version = !given.version && v.has_numbers;
  if (lends_version) {
    options->version = std::to_string(v.numbers[0]) + "." + std::to_string(v.numbers[1]) + "." +
                       std::to_string(v.numbers[2]) + "." + std::to_string(v.numbers[3]);
    taken->push_back("version " + options->version);
  }
  // The version texts go with the numbers: a program's "21.07" is what its
  // users know it by, and the numbers alone would make it "21.7.0.0".
  const struct {
    bool given;
    const std::u16string& found;
    const char* key;     // in the program's string table
    const char* option;  // what the summary and the warnings call it
    std::string* into;
    bool names_folders;
    const char* fallback;
  } texts[] = {
      {!lends_version, v.file_version, "FileVersion", "FileVersion", &options->file_version_text,
       false, "the version numbers"},
      {!lends_version, v.product_version, "ProductVersion", "ProductVersion",
       &options->product_version_text, false, "the version numbers"},
      {given.company, v.company, "CompanyName", "company", &options->company, true, nullptr},
      {given.product, v.product, "ProductName", "product", &options->product, true, nullptr},
      {given.description, v.description, "FileDescription", "description", &options->description,
       false, "the product name"},
      {given.copyright, v.copyright, "LegalCopyright", "copyright", &options->copyright, false,
       "the company name"},
  };
  for (const auto& t : texts) {
    // A text is skipped when the user gave it or the program's is empty. Entries with
    // names_folders set go through check_folder_text, the others through check_shown_text.
    if (t.given || t.found.empty()) continue;
    const std::string what = std::string("the program's ") + t.key;
    std::string text;
    std::u16string units;
    std::string why;
    bool usable = program_text(t.found, &text);
    if (!usable) {
      why = what + " is not valid UTF-16";
    } else {
      usable = t.names_folders ? check_folder_text(what, text, &units, &why)
                               : check_shown_text(what, text, &units, &why);
    }
    if (!usable) {
      // The warning names what stays: the fixed fallback, or else the option's current value
      // quoted.
      warnings->push_back(why + "; the " + t.option + " stays " +
                          (t.fallback ? std::string(t.fallback) : quoted_for_message(*t.into)));
      continue;
    }
    *t.into = text;
    taken->push_back(std::string(t.option) + " " + quoted_for_message(text));
  }
}

bool entry_from_main_file(const pack_file& main, const look_given& given, main_image* image,
                          exe_options* options, std::vector<std::string>* taken,
                          std::vector<std::string>* warnings, std::string* error) {
  const std::string shown = "main file " + quoted_for_message(entry_name_to_utf8(main.name));
  std::FILE* file = open_file(main.source, "rb");
  byte_source source;
  source.file = file;
  if (!file || !file_size_of(file, &source.size)) {
    // errno is saved first because fclose may change it.
    const int saved = errno;
    if (file) std::fclose(file);
    *error = "cannot read the " + shown + ": " + std::strerror(saved);
    return false;
  }
  std::string why;
  // Only a program that passes inspection lends its icon and version; a DLL never does. The file
  // is closed on both paths before any error is set.
  const bool usable = inspect_main_image(source, image, &why);
  if (usable && image->program) {
    program_look look;
    read_program_look(source, image->layout, &look, warnings);
    take_program_look(look, given, options, taken, warnings);
  }
  std::fclose(file);
  if (!usable) {
    *error = shown + " " + why;
    return false;
  }
  // The entry kind is set only when the main file was accepted.
  options->entry_kind = image->program ? entry_kind_program : entry_kind_library;
  return true;
}
