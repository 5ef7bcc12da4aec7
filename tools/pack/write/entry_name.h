// Archive entry names: turning a relative path into the UTF-16 name that the
// launcher joins to its target directory, and refusing every name that would
// land outside that directory or that Windows would mangle or reject.
// Pure code (no file system), so it is tested on the host.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "payload/format.h"

// Checks one relative path given as UTF-8 text split into components (the
// caller splits on its own separator, so a backslash met here lies inside a
// component) and builds the payload name: components joined by backslashes,
// as UTF-16 code units. On refusal `error` says which name and why.
bool entry_name_from_components(const std::vector<std::string>& components, std::u16string* name,
                                std::string* error);

// Same, for a relative path as one UTF-8 text. `separators` lists the bytes
// that split components ("/" for a path met on disk on the host, "/\\" for a
// name typed by a user, who may write it either way).
bool entry_name_from_text(const std::string& path, const char* separators, std::u16string* name,
                          std::string* error);

// Windows compares file names without regard to case; two names equal under
// this key would overwrite each other there. Only ASCII letters are folded:
// that is what this key can promise; wider folding depends on the volume.
std::u16string entry_name_fold_key(const std::u16string& name);

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF) to UTF-16;
// false when `text` is not valid UTF-8.
bool utf8_to_utf16(const std::string& text, std::u16string* units);

// UTF-16 name as UTF-8 for messages and listings; unpaired surrogates come
// out as U+FFFD so that any name read from a broken payload can be shown.
std::string entry_name_to_utf8(const std::u16string& name);

// A text quoted for a message, bytes that are not printable ASCII or valid
// UTF-8 escaped as \xNN, so a broken name cannot garble the terminal.
std::string quoted_for_message(const std::string& text);
