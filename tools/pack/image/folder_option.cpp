// Checking the stored base folders; see folder_option.h.
#include "tools/pack/image/folder_option.h"

#include "tools/pack/write/entry_name.h"

#include "base/startup.h"
#include "payload/format.h"
#include "unpack/template/folder_template_words.h"

// The launcher's checker takes wchar16 units, so the text is copied into them; c_str supplies the
// terminating zero the checker reads up to.
std::string folder_template_fault_words(const std::u16string& text) {
  std::basic_string<wchar16> units(text.begin(), text.end());
  folder_template_problem problem = check_folder_template(units.c_str());
  if (problem.fault == folder_template_sound) return std::string();
  // The words name the template once and a few numbers: far below this.
  const size_t capacity = 4 * settings_folder_template_capacity + 512;
  // The words are written into a zero-filled buffer and then cut at the first zero, leaving only
  // what append_folder_template_problem wrote.
  std::basic_string<wchar16> words(capacity, 0);
  append_folder_template_problem(&words[0], capacity, problem, units.c_str(), nullptr);
  words.resize(wide_length(words.c_str()));
  return entry_name_to_utf8(std::u16string(words.begin(), words.end()));
}

// The mode is checked first, so an option for the other mode is refused whatever its text. A zero
// unit is refused before the template check, since that check reads zero-terminated text and would
// stop early at it.
bool check_folder_template_option(folder_template_kind kind, const std::string& text, int mode,
                                  std::u16string* units, std::string* error) {
  const std::string option = folder_template_option(kind);
  const std::string shown = option + " " + quoted_for_message(text);
  const int its_mode = kind == folder_template_cache ? launch_mode_cache : launch_mode_temp;
  if (mode != its_mode) {
    *error = option + " is for " +
             (kind == folder_template_cache ? "--mode cache" : "temp mode (the default)") +
             ": a launcher in the other mode never reads it";
    return false;
  }
  if (!utf8_to_utf16(text, units)) {
    *error = shown + " is not valid UTF-8";
    return false;
  }
  if (units->size() > settings_folder_template_max_units) {
    *error = shown + " is " + std::to_string(units->size()) + " UTF-16 units long; at most " +
             std::to_string(settings_folder_template_max_units);
    return false;
  }
  if (units->find(u'\0') != std::u16string::npos) {
    *error = shown + " contains a zero character";
    return false;
  }
  const std::string words = folder_template_fault_words(*units);
  if (!words.empty()) {
    *error = shown + " " + words;
    return false;
  }
  return true;
}
