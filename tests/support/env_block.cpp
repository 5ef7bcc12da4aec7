// Building and parsing Unicode environment blocks for child processes.
#include "env_block.h"

#include <algorithm>

namespace kaprix_test {

namespace {

const env_char equals_sign = static_cast<env_char>('=');

// Searching from index 1 keeps "=C:=C:\dir" a variable named "=C:".
size_t separator_index(const EnvString& entry) {
  // "=" or "A" has no separator by this rule; "A=" gives the name "A" and an empty value.
  if (entry.size() < 2) return EnvString::npos;
  return entry.find(equals_sign, 1);
}

env_char fold(env_char c) {
  // Only ASCII letters fold, so non-ASCII names that differ in case stay distinct.
  return (c >= 'a' && c <= 'z') ? static_cast<env_char>(c - 'a' + 'A') : c;
}

// Names in messages: ASCII kept, anything else shown as '?'.
std::string narrow(const EnvString& s) {
  std::string out;
  // Control characters and anything beyond ASCII both become '?'.
  for (env_char c : s) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

EnvString env_text(const char* ascii) {
  EnvString s;
  // Going through unsigned char widens bytes above 0x7F to 0x80..0xFF rather than sign-extending
  // them.
  for (const char* p = ascii; *p; ++p)
    s.push_back(static_cast<env_char>(static_cast<unsigned char>(*p)));
  return s;
}

EnvString env_entry_name(const EnvString& entry) {
  size_t at = separator_index(entry);
  if (at == EnvString::npos) return EnvString();
  return entry.substr(0, at);
}

int env_compare_names(const EnvString& a, const EnvString& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    env_char x = fold(a[i]);
    env_char y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // When one name is a prefix of the other, the shorter sorts first, so "PATH" comes before
  // "PATHEXT".
  return a.size() < b.size() ? -1 : 1;
}

void env_set(EnvList* env, const EnvString& name, const EnvString& value) {
  EnvString entry = name;
  entry.push_back(equals_sign);
  entry += value;
  // Only the first matching entry is replaced, and it takes NAME's spelling; a later duplicate is
  // left as it is.
  for (EnvString& e : *env) {
    if (env_compare_names(env_entry_name(e), name) == 0) {
      e = entry;
      return;
    }
  }
  env->push_back(entry);
}

void env_unset(EnvList* env, const EnvString& name) {
  env->erase(std::remove_if(env->begin(), env->end(),
                            [&](const EnvString& e) {
                              return env_compare_names(env_entry_name(e), name) == 0;
                            }),
             env->end());
}

bool env_get(const EnvList& env, const EnvString& name, EnvString* value) {
  for (const EnvString& e : env) {
    EnvString n = env_entry_name(e);
    // An entry without a separator has an empty name and is skipped, so an empty NAME never
    // matches.
    if (!n.empty() && env_compare_names(n, name) == 0) {
      *value = e.substr(n.size() + 1);
      return true;
    }
  }
  return false;
}

bool build_environment_block(const EnvList& env, EnvString* block, std::string* error) {
  std::vector<EnvString> sorted;
  for (const EnvString& e : env) {
    if (e.find(static_cast<env_char>(0)) != EnvString::npos) {
      *error = "environment entry holds a zero unit: '" + narrow(e) + "'";
      return false;
    }
    if (env_entry_name(e).empty()) {
      *error = "environment entry is not NAME=VALUE: '" + narrow(e) + "'";
      return false;
    }
    sorted.push_back(e);
  }
  // After sorting, names that match sit next to each other, so comparing neighbours finds every
  // duplicate.
  std::stable_sort(sorted.begin(), sorted.end(), [](const EnvString& a, const EnvString& b) {
    return env_compare_names(env_entry_name(a), env_entry_name(b)) < 0;
  });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (env_compare_names(env_entry_name(sorted[i - 1]), env_entry_name(sorted[i])) == 0) {
      *error = "environment variable given twice: " + narrow(env_entry_name(sorted[i]));
      return false;
    }
  }
  block->clear();
  for (const EnvString& e : sorted) {
    block->append(e);
    block->push_back(0);
  }
  // An empty list gets one zero for the missing entry and one to close the block, giving two zeros
  // in all.
  if (sorted.empty()) block->push_back(0);
  block->push_back(0);
  return true;
}

EnvList parse_environment_block(const env_char* block) {
  EnvList out;
  if (!block) return out;
  const env_char* p = block;
  while (*p) {
    // The constructor stops at the first zero unit; an empty string, which is the second zero of
    // the pair, ends the loop.
    EnvString e(p);
    p += e.size() + 1;
    out.push_back(e);
  }
  return out;
}

}  // namespace kaprix_test
