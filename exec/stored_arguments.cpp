// Placeholders in stored arguments; see stored_arguments.h.
#include "exec/stored_arguments.h"

#include "base/bounded.h"

// Two steps, so that the name is expanded before the literal is widened.
#define KAPRIX_WIDEN(text) W16(text)
static const wchar16 app_dir_placeholder[] = KAPRIX_WIDEN(KAPRIX_APP_DIR_PLACEHOLDER);
static const wchar16 exe_dir_placeholder[] = KAPRIX_WIDEN(KAPRIX_EXE_DIR_PLACEHOLDER);
// Both are as long.
static const size_t placeholder_length = sizeof app_dir_placeholder / sizeof(wchar16) - 1;
static_assert(sizeof app_dir_placeholder == sizeof exe_dir_placeholder,
              "the placeholders are skipped by one length");

// True when text begins with prefix.
static bool begins_with(const wchar16* text, const wchar16* prefix) {
  // The loop ends at the prefix's zero; a shorter text differs from the prefix at its own zero
  // unit, so it is never read past.
  for (; *prefix != 0; text++, prefix++) {
    if (*text != *prefix) {
      return false;
    }
  }
  return true;
}

// The folder the placeholder at text stands for, or null when none begins there.
static const wchar16* placeholder_at(const wchar16* text, const wchar16* app_dir,
                                     const wchar16* exe_dir) {
  if (begins_with(text, app_dir_placeholder)) {
    return app_dir;
  }
  return begins_with(text, exe_dir_placeholder) ? exe_dir : nullptr;
}

long stored_argument_fault(const wchar16* text) {
  // Any non-null folder will do here: only whether a placeholder begins at a unit matters, not
  // what it expands to.
  static const wchar16 any[] = W16("");
  for (const wchar16* unit = text; *unit != 0; unit++) {
    if (*unit != u'{') {
      continue;
    }
    // "{{" is taken as one pair, so for "a{{b" the second "{" is never tested, and the result is
    // -1; for "a{b" it is 1.
    if (unit[1] == u'{') {
      unit++;
    } else if (placeholder_at(unit, any, any) != nullptr) {
      // One less than the length, because the loop's own increment moves past the last unit.
      unit += placeholder_length - 1;
    } else {
      return static_cast<long>(unit - text);
    }
  }
  return -1;
}

size_t expanded_argument_length(const wchar16* text, size_t app_dir_length, size_t exe_dir_length) {
  size_t length = 0;
  for (const wchar16* unit = text; *unit != 0; unit++) {
    // The pair is tested before the placeholders, in the same order as append_expanded_argument,
    // so the length counted here matches the units appended there.
    if (unit[0] == u'{' && unit[1] == u'{') {
      unit++;
      // The pair counts as a single unit: "{{x" gives 2.
      length++;
    } else if (begins_with(unit, app_dir_placeholder)) {
      unit += placeholder_length - 1;
      length += app_dir_length;
    } else if (begins_with(unit, exe_dir_placeholder)) {
      unit += placeholder_length - 1;
      length += exe_dir_length;
    } else {
      length++;
    }
  }
  return length;
}

void append_expanded_argument(wchar16* line, size_t capacity, const wchar16* text,
                              const wchar16* app_dir, const wchar16* exe_dir) {
  for (const wchar16* unit = text; *unit != 0; unit++) {
    // The pair test below still comes first, so a folder found at a "{{" is not used.
    const wchar16* folder = placeholder_at(unit, app_dir, exe_dir);
    if (unit[0] == u'{' && unit[1] == u'{') {
      unit++;
      append_unit_bounded(line, u'{', capacity);
    } else if (folder != nullptr) {
      unit += placeholder_length - 1;
      append_wide_bounded(line, folder, capacity);
    } else {
      append_unit_bounded(line, *unit, capacity);
    }
  }
}
