// Environment lists and the Unicode environment block that CreateProcessW takes.
// Kept free of windows.h so the ordering and validation rules can be checked on
// the host; the text is UTF-16 on both sides (wchar_t on Windows, char16_t on
// the host).
#pragma once

#include <string>
#include <vector>

namespace kaprix_test {

#ifdef _WIN32
typedef wchar_t env_char;
#else
typedef char16_t env_char;
#endif
typedef std::basic_string<env_char> EnvString;

// One "NAME=VALUE" string per variable. Names may start with '=' (the hidden
// per-drive current directories such as "=C:=C:\x"); the separator is then
// the first '=' after the first character.
typedef std::vector<EnvString> EnvList;

// Widens plain ASCII text (names in tests, messages).
EnvString env_text(const char* ascii);

// Name part of an entry, empty when the entry has no separator.
EnvString env_entry_name(const EnvString& entry);

// Case-insensitive (ASCII letters folded to upper case) comparison of names,
// the order the system keeps its own environment blocks in.
int env_compare_names(const EnvString& a, const EnvString& b);

// Sets NAME to VALUE, replacing an entry whose name matches without regard
// to ASCII case, otherwise appending.
void env_set(EnvList* env, const EnvString& name, const EnvString& value);

// Removes every entry whose name matches NAME without regard to ASCII case.
void env_unset(EnvList* env, const EnvString& name);

// Value of NAME if present.
bool env_get(const EnvList& env, const EnvString& name, EnvString* value);

// Builds the block: entries sorted by name, each closed by a zero unit, the
// block closed by one more zero unit (so an empty list gives two zero units,
// the smallest block the system accepts). Fails with a text in *error for an
// entry without a name, an entry holding a zero unit, or two entries whose
// names match, rather than letting the child see an arbitrary one of them.
bool build_environment_block(const EnvList& env, EnvString* block, std::string* error);

// Splits a block as returned by GetEnvironmentStringsW back into entries.
EnvList parse_environment_block(const env_char* block);

}  // namespace kaprix_test
