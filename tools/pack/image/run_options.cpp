// Stored texts, the stored variables and the working folder; see run_options.h.
#include "tools/pack/image/run_options.h"

#include "tools/pack/write/entry_name.h"

#include "base/protocol.h"
#include "exec/stored_arguments.h"
#include "payload/format.h"

#include <algorithm>

namespace {

// Each --cwd word and its settings value appear once in this table, so the two lookups below are
// inverse; both scan it in order.
const struct {
  int value;
  const char* word;
} working_folders[] = {
    {settings_working_folder_caller, "caller"},
    {settings_working_folder_app, "app"},
    {settings_working_folder_exe, "exe"},
};

// Widens each byte to one UTF-16 unit, which is correct only for ASCII text.
std::u16string ascii_units(const char* text) {
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// True for the names the launcher sets or reads itself, compared as `key` is
// (entry_name_fold_key).
bool launcher_variable(const std::u16string& key) {
  // The prefix is folded the same way as `key`, so the match ignores ASCII case; compare(0, n,
  // prefix) is zero only when `key` starts with the whole prefix, and a shorter key never matches.
  const std::u16string prefix = entry_name_fold_key(ascii_units(KAPRIX_ONEFILE_PREFIX));
  return key.compare(0, prefix.size(), prefix) == 0 ||
         key == entry_name_fold_key(ascii_units(KAPRIX_ORIGINAL_ARGV0));
}

}  // namespace

bool check_stored_texts(const stored_text_bounds& bounds, const std::vector<std::string>& texts,
                        const stored_text_check& check, std::vector<std::u16string>* units,
                        std::string* error) {
  units->clear();
  // The count is checked before any text is converted, so an overlong list fails without further
  // work.
  if (texts.size() > bounds.max_count) {
    *error = std::to_string(texts.size()) + " " + bounds.option + " texts; at most " +
             std::to_string(bounds.max_count);
    return false;
  }
  // Sums each text's units plus its zero unit: "a" and "bc" take 2 + 3 = 5.
  std::uint64_t room = 0;
  for (const std::string& given : texts) {
    const std::string shown = std::string(bounds.option) + " " + quoted_for_message(given);
    // The slot is added before conversion, so on failure `units` holds every text up to and
    // including the one that failed.
    units->emplace_back();
    std::u16string& text = units->back();
    if (!utf8_to_utf16(given, &text)) {
      *error = shown + " is not valid UTF-8";
      return false;
    }
    // Tested before `check`, so the callback never sees a zero unit.
    if (text.find(u'\0') != std::u16string::npos) {
      *error = shown + " contains a zero character";
      return false;
    }
    if (!check(shown, text, error)) return false;
    room += text.size() + 1;
  }
  // The total is checked only after every text has passed, so a fault in a single text is reported
  // first.
  if (room > bounds.capacity) {
    *error = std::string("the ") + bounds.option + " texts take " + std::to_string(room) +
             " UTF-16 units with one zero unit each; at most " + std::to_string(bounds.capacity) +
             " fit (" + bounds.room_of + ")";
    return false;
  }
  return true;
}

bool placeholders_sound(const std::string& shown, const std::u16string& text, const char* where,
                        std::string* error) {
  // The launcher's own parser: a negative result means every "{" is sound, otherwise it is the
  // offset of the first bad one within `text`.
  const long fault = stored_argument_fault(reinterpret_cast<const wchar16*>(text.c_str()));
  if (fault < 0) return true;
  *error = shown + ": the \"{\" at offset " + std::to_string(fault) + where +
           " begins no placeholder; write \"{{\" for a brace, \"" KAPRIX_APP_DIR_PLACEHOLDER
           "\" for the application's folder, \"" KAPRIX_EXE_DIR_PLACEHOLDER
           "\" for the executable's";
  return false;
}

bool check_stored_variables(const std::vector<std::string>& variables,
                            std::vector<std::u16string>* units, std::string* error) {
  std::vector<std::u16string> keys;
  // `keys` persists across calls, and check_stored_texts calls the lambda once per text in order,
  // so a duplicate is always blamed on the later --env.
  const auto check = [&keys](const std::string& shown, const std::u16string& text,
                             std::string* why) {
    const std::size_t equals = text.find(u'=');
    // npos means no "=", and 0 means "=VALUE"; "NAME=" passes with an empty value.
    if (equals == std::u16string::npos || equals == 0) {
      *why = shown + (equals == 0 ? " has no name before its \"=\"" : " has no \"=\"") +
             "; write NAME=VALUE, or NAME= to remove NAME";
      return false;
    }
    // The name ends at the first "=", so "A=b=c" has the name A and the value "b=c".
    const std::u16string name = text.substr(0, equals);
    const std::string name8 = quoted_for_message(entry_name_to_utf8(name));
    if (std::any_of(name.begin(), name.end(),
                    [](char16_t unit) { return unit < 0x20 || unit == 0x7F; })) {
      *why = shown + ": the name contains a control character";
      return false;
    }
    // Folded so that Path and PATH are the same variable.
    const std::u16string key = entry_name_fold_key(name);
    if (launcher_variable(key)) {
      *why = shown + ": " + name8 + " is a variable of the launcher's own";
      return false;
    }
    // "PATH=x" after "Path=y" fails here.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      *why = shown + ": " + name8 + " is given by an --env before it";
      return false;
    }
    keys.push_back(key);
    // Only the value goes to the placeholder check; the name has already had its control
    // characters rejected.
    return placeholders_sound(shown, text.substr(equals + 1), " of the value", why);
  };
  return check_stored_texts({"--env", settings_variable_max_count, settings_variables_capacity,
                             "the longest variable the system keeps"},
                            variables, check, units, error);
}

// An exact, case-sensitive match; `*folder` is untouched on false.
bool working_folder_from_word(const std::string& word, int* folder) {
  for (const auto& w : working_folders) {
    if (word != w.word) continue;
    *folder = w.value;
    return true;
  }
  return false;
}

const char* working_folder_word(int folder) {
  for (const auto& w : working_folders)
    if (w.value == folder) return w.word;
  // A value missing from the table gives "?", so a message always has a word to print.
  return "?";
}
