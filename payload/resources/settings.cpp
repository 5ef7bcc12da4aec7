// Checking the settings record. It is read in place from the mapped image and
// checked whole before anything is taken from it.
#include "payload/resources/settings.h"

#include <string.h>

static uint16_t load_u16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

static uint32_t load_u32(const unsigned char* bytes) {
  return static_cast<uint32_t>(load_u16(bytes)) |
         (static_cast<uint32_t>(load_u16(bytes + 2)) << 16);
}

// Takes one text of `units` units and its zero unit from `bytes` into `text`
// (the caller has checked both: room for units + 1 there, and bytes to read); false
// when a unit inside it is zero or the unit after it is not.
static bool take_text(const unsigned char* bytes, uint64_t units, wchar16* text) {
  for (uint64_t i = 0; i < units; i++) {
    text[i] = load_u16(bytes + 2 * i);
    if (text[i] == 0) {
      return false;
    }
  }
  text[units] = 0;
  return load_u16(bytes + 2 * units) == 0;
}

// Takes `count` texts, each with its length before it, from *next on into
// `texts`, one after the other with their zero units; each length is checked
// against what is left of the record (up to `end`) and of the buffer
// (`capacity` units) before a unit is taken. A variable (`assignment`) has a
// name of one unit at least before its first "=".
static bool take_texts(const unsigned char** next, const unsigned char* end, uint16_t count,
                       wchar16* texts, uint64_t capacity, bool assignment) {
  uint64_t used = 0;
  for (uint16_t i = 0; i < count; i++) {
    if (end - *next < 2) {
      return false;
    }
    uint64_t units = load_u16(*next);
    *next += 2;
    if (static_cast<uint64_t>(end - *next) < 2 * (units + 1) || units + 1 > capacity - used) {
      return false;
    }
    wchar16* text = texts + used;
    if (!take_text(*next, units, text)) {
      return false;
    }
    if (assignment) {
      uint64_t equals = 0;
      while (equals < units && text[equals] != u'=') {
        equals++;
      }
      if (equals == 0 || equals == units) {
        return false;
      }
    }
    *next += 2 * (units + 1);
    used += units + 1;
  }
  return true;
}

bool settings_parse(const unsigned char* bytes, uint64_t size, launcher_settings* settings) {
  if (bytes == nullptr || size < settings_header_size ||
      memcmp(bytes, settings_magic, settings_magic_size) != 0) {
    return false;
  }
  // 0 temp, 1 cache: the values of launch_mode; 0 library, 1 program: those of
  // entry_kind.
  settings->mode = load_u16(bytes + settings_mode_offset);
  settings->entry_kind = load_u16(bytes + settings_entry_kind_offset);
  settings->argument_count = load_u16(bytes + settings_argument_count_offset);
  settings->flags = load_u32(bytes + settings_flags_offset);
  settings->variable_count = load_u16(bytes + settings_variable_count_offset);
  settings->working_folder = load_u16(bytes + settings_working_folder_offset);
  if (settings->mode > 1 || settings->entry_kind > 1 ||
      settings->argument_count > settings_argument_max_count ||
      (settings->entry_kind == 0 && settings->argument_count != 0) ||
      (settings->flags & ~settings_known_flags) != 0 ||
      ((settings->flags & settings_flag_stable_folder) != 0 && settings->mode != 1) ||
      settings->variable_count > settings_variable_max_count ||
      settings->working_folder > settings_working_folder_exe) {
    return false;
  }
  uint64_t lengths[3];
  uint64_t texts_end = settings_header_size;
  for (int i = 0; i < 3; i++) {
    lengths[i] = load_u16(bytes + settings_lengths_offset + 2 * i);
    if (lengths[i] == 0 || lengths[i] > settings_text_max_units) {
      return false;
    }
    texts_end += 2 * (lengths[i] + 1);
  }
  if (size < texts_end) {
    return false;
  }
  wchar16* texts[3] = {settings->company_name, settings->product_name, settings->product_version};
  const unsigned char* next = bytes + settings_header_size;
  for (int i = 0; i < 3; i++) {
    if (!take_text(next, lengths[i], texts[i])) {
      return false;
    }
    next += 2 * (lengths[i] + 1);
  }
  const unsigned char* end = bytes + size;
  if (!take_texts(&next, end, settings->argument_count, settings->arguments,
                  settings_arguments_capacity, false) ||
      !take_texts(&next, end, settings->variable_count, settings->variables,
                  settings_variables_capacity, true)) {
    return false;
  }
  // The optional fields, up to the record's end.
  settings->unpack_dir[0] = 0;
  settings->cache_dir[0] = 0;
  uint16_t last_tag = 0;
  while (next != end) {
    if (end - next < 4) {
      return false;
    }
    uint16_t tag = load_u16(next);
    uint64_t units = load_u16(next + 2);
    next += 4;
    if (tag <= last_tag || tag > settings_last_field || units == 0 ||
        units > settings_folder_template_max_units ||
        static_cast<uint64_t>(end - next) < 2 * (units + 1)) {
      return false;
    }
    wchar16* text = tag == settings_field_unpack_dir ? settings->unpack_dir : settings->cache_dir;
    if (!take_text(next, units, text)) {
      return false;
    }
    next += 2 * (units + 1);
    last_tag = tag;
  }
  return true;
}
