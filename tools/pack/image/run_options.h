// The texts stored for the application (--arg, --env) and the folder it works
// in (--cwd), checked when packing, placeholders with the launcher's own code,
// so that nothing the launcher would refuse or misread reaches the settings
// record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The bounds of a list of stored texts (--arg, --env): the option, at most
// `max_count` texts, and with one zero unit each at most `capacity` units,
// which are `room_of` (for the message).
struct stored_text_bounds {
  const char* option;
  std::uint64_t max_count;
  std::uint64_t capacity;
  const char* room_of;
};

// Checks a list of stored texts and gives them as UTF-16: within `bounds`,
// each valid UTF-8 without a zero character and passing `check`, which gets
// the option and the quoted text to begin its message with.
using stored_text_check =
    std::function<bool(const std::string& shown, const std::u16string& text, std::string* error)>;
bool check_stored_texts(const stored_text_bounds& bounds, const std::vector<std::string>& texts,
                        const stored_text_check& check, std::vector<std::u16string>* units,
                        std::string* error);

// False with `error` (`shown`, then where the "{" is, `where` naming the part
// of the text) when `text` has a "{" that begins neither "{{" nor a
// placeholder (exec/stored_arguments.h).
bool placeholders_sound(const std::string& shown, const std::u16string& text, const char* where,
                        std::string* error);

// Checks the --env texts and gives them as UTF-16: "NAME=VALUE" or "NAME=",
// valid UTF-8 without a zero character; NAME not empty, without control
// characters, none of the launcher's own (KAPRIX_ONEFILE_..., the protocol's),
// and each given once (compared as Windows compares them, without regard to
// ASCII case); no "{" in VALUE that begins neither "{{" nor a placeholder; at
// most settings_variable_max_count of them, and with one zero unit each at
// most settings_variables_capacity units together.
bool check_stored_variables(const std::vector<std::string>& variables,
                            std::vector<std::u16string>* units, std::string* error);

// The --cwd words (caller, app, exe) and the settings_working_folder_* values
// they stand for; false for any other word.
bool working_folder_from_word(const std::string& word, int* folder);
const char* working_folder_word(int folder);
