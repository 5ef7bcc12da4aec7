// Base folder templates; see folder_template.h.
#include "unpack/template/folder_template.h"

#include "base/protocol.h"

// Two steps, so that the name is expanded before the literal is widened.
#define KAPRIX_WIDEN(text) W16(text)
static const wchar16 exe_dir_placeholder[] = KAPRIX_WIDEN(KAPRIX_EXE_DIR_PLACEHOLDER);
static const size_t exe_dir_placeholder_length = sizeof exe_dir_placeholder / sizeof(wchar16) - 1;

const char* folder_template_option(folder_template_kind kind) {
  return kind == folder_template_cache ? "--cache-dir" : "--unpack-dir";
}

const char* folder_template_variable(folder_template_kind kind) {
  return kind == folder_template_cache ? KAPRIX_ONEFILE_CACHE_DIR : KAPRIX_ONEFILE_UNPACK_DIR;
}

static wchar16 ascii_upper(wchar16 unit) {
  return unit >= W16('a') && unit <= W16('z') ? static_cast<wchar16>(unit - 32) : unit;
}

static bool is_separator(wchar16 unit) {
  return unit == W16('\\') || unit == W16('/');
}

static bool is_drive_letter(wchar16 unit) {
  unit = ascii_upper(unit);
  return unit >= W16('A') && unit <= W16('Z');
}

// Characters no path may hold anywhere; ":" is judged by its place.
static bool never_in_path(wchar16 unit) {
  return unit < 0x20 || unit == W16('<') || unit == W16('>') || unit == W16('"') ||
         unit == W16('|') || unit == W16('?') || unit == W16('*');
}

// One step through a template: a unit of text, a variable's name, {EXE_DIR},
// or a fault at this place.
enum piece_kind { piece_unit, piece_variable, piece_exe_dir, piece_fault };
struct template_piece {
  piece_kind kind;
  size_t length;  // template units it takes
  wchar16 unit;   // piece_unit
  const wchar16* name;
  size_t name_length;
  folder_template_fault fault;
};

static bool begins_with(const wchar16* text, const wchar16* prefix) {
  for (; *prefix != 0; text++, prefix++) {
    if (*text != *prefix) {
      return false;
    }
  }
  return true;
}

static template_piece next_piece(const wchar16* at) {
  template_piece piece = {piece_unit, 1, at[0], nullptr, 0, folder_template_sound};
  if (at[0] == W16('%')) {
    if (at[1] == W16('%')) {
      piece.length = 2;
      return piece;
    }
    size_t end = 1;
    while (at[end] != 0 && at[end] != W16('%')) {
      end++;
    }
    piece.kind = piece_fault;
    if (at[end] == 0) {
      piece.fault = folder_template_lone_percent;
      return piece;
    }
    for (size_t i = 1; i < end; i++) {
      if (at[i] == W16('=') || at[i] < 0x20) {
        piece.fault = folder_template_bad_name;
        return piece;
      }
    }
    static const char own_prefix[] = "KAPRIX_";
    size_t matched = 0;
    while (own_prefix[matched] != 0 && 1 + matched < end &&
           ascii_upper(at[1 + matched]) == static_cast<wchar16>(own_prefix[matched])) {
      matched++;
    }
    if (own_prefix[matched] == 0) {
      piece.fault = folder_template_own_name;
      return piece;
    }
    piece.kind = piece_variable;
    piece.length = end + 1;
    piece.name = at + 1;
    piece.name_length = end - 1;
    return piece;
  }
  if (at[0] == W16('{')) {
    if (at[1] == W16('{')) {
      piece.length = 2;
    } else if (begins_with(at, exe_dir_placeholder)) {
      // The executable's folder is a full path: anything before it would make
      // one that is not.
      piece.kind = piece_exe_dir;
      piece.length = exe_dir_placeholder_length;
    } else {
      piece.kind = piece_fault;
      piece.fault = folder_template_lone_brace;
    }
  }
  return piece;
}

static folder_template_problem problem_at(folder_template_fault fault, size_t offset) {
  folder_template_problem problem = {fault, offset};
  return problem;
}

// A finished base: a full path of allowed characters, within its length.
static folder_template_problem check_base(const wchar16* path) {
  size_t length = wide_length(path);
  if (length == 0) {
    return problem_at(folder_template_empty, 0);
  }
  if (length > folder_base_max_units) {
    return problem_at(folder_template_too_long, 0);
  }
  for (size_t i = 0; i < length; i++) {
    if (never_in_path(path[i]) || (path[i] == W16(':') && i != 1)) {
      return problem_at(folder_template_bad_character, i);
    }
  }
  bool drive =
      length >= 3 && is_drive_letter(path[0]) && path[1] == W16(':') && is_separator(path[2]);
  // \\server\share: a server's name, a separator and a share's name.
  bool share = false;
  if (length >= 5 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2])) {
    size_t at = 3;
    while (at < length && !is_separator(path[at])) {
      at++;
    }
    share = at + 1 < length && !is_separator(path[at + 1]);
  }
  if (!drive && !share) {
    return problem_at(folder_template_relative, 0);
  }
  return problem_at(folder_template_sound, 0);
}

// Can text that begins with these units (and goes on with a variable's value
// when open) still be a full path?
static bool may_begin_full_path(const wchar16* prefix, size_t length) {
  if (length == 0) {
    return true;
  }
  if (is_drive_letter(prefix[0])) {
    return length == 1 || (prefix[1] == W16(':') && (length == 2 || is_separator(prefix[2])));
  }
  return is_separator(prefix[0]) && (length == 1 || is_separator(prefix[1]));
}

folder_template_problem check_folder_template(const wchar16* text) {
  if (text[0] == 0) {
    return problem_at(folder_template_empty, 0);
  }
  // The text before the first variable or {EXE_DIR}, as it will read.
  wchar16 literal[folder_base_capacity];
  size_t literal_length = 0;
  piece_kind first_other = piece_unit;  // piece_unit: there is none
  bool after_exe_dir = false;
  size_t literal_units = 0;
  for (size_t at = 0; text[at] != 0;) {
    template_piece piece = next_piece(text + at);
    if (piece.kind == piece_exe_dir && at != 0) {
      piece.kind = piece_fault;
      piece.fault = folder_template_late_exe_dir;
    }
    if (piece.kind == piece_fault) {
      return problem_at(piece.fault, at);
    }
    // A ":" is the drive's only: never after the executable's folder, and in
    // the text before any variable only second.
    if (piece.kind == piece_unit &&
        (never_in_path(piece.unit) ||
         (piece.unit == W16(':') &&
          (after_exe_dir || (first_other == piece_unit && literal_length != 1))))) {
      return problem_at(folder_template_bad_character, at);
    }
    if (piece.kind == piece_unit && ++literal_units > folder_base_max_units) {
      return problem_at(folder_template_too_long, 0);
    }
    after_exe_dir = after_exe_dir || piece.kind == piece_exe_dir;
    if (piece.kind != piece_unit && first_other == piece_unit) {
      first_other = piece.kind;
    }
    if (piece.kind == piece_unit && first_other == piece_unit) {
      literal[literal_length++] = piece.unit;
    }
    at += piece.length;
  }
  literal[literal_length] = 0;
  if (first_other == piece_unit) {
    // All of it known now (its characters checked above): checked as the
    // launcher will check it.
    return check_base(literal);
  }
  if (first_other == piece_exe_dir) {
    return problem_at(folder_template_sound, 0);
  }
  if (!may_begin_full_path(literal, literal_length)) {
    return problem_at(folder_template_relative, 0);
  }
  return problem_at(folder_template_sound, 0);
}

// The value of name (name_length units) in the environment block; null when it
// is not there or empty.
static const wchar16* find_variable(const wchar16* environment, const wchar16* name,
                                    size_t name_length) {
  if (environment == nullptr) {
    return nullptr;
  }
  for (const wchar16* entry = environment; *entry != 0; entry += wide_length(entry) + 1) {
    size_t i = 0;
    while (i < name_length && entry[i] != 0 && ascii_upper(entry[i]) == ascii_upper(name[i])) {
      i++;
    }
    if (i == name_length && entry[i] == W16('=')) {
      return entry[i + 1] != 0 ? entry + i + 1 : nullptr;
    }
  }
  return nullptr;
}

// Appends units to output; false when the base would pass its length.
static bool put_units(wchar16* output, size_t* length, const wchar16* units, size_t count) {
  if (*length + count > folder_base_max_units) {
    return false;
  }
  for (size_t i = 0; i < count; i++) {
    output[(*length)++] = units[i];
  }
  output[*length] = 0;
  return true;
}

folder_template_problem expand_folder_template(wchar16* output, const wchar16* text,
                                               const wchar16* exe_dir, const wchar16* environment) {
  output[0] = 0;
  if (text[0] == 0) {
    return problem_at(folder_template_empty, 0);
  }
  size_t length = 0;
  for (size_t at = 0; text[at] != 0;) {
    template_piece piece = next_piece(text + at);
    bool fits = true;
    if (piece.kind == piece_exe_dir && at != 0) {
      piece.kind = piece_fault;
      piece.fault = folder_template_late_exe_dir;
    }
    if (piece.kind == piece_fault) {
      return problem_at(piece.fault, at);
    } else if (piece.kind == piece_unit) {
      fits = put_units(output, &length, &piece.unit, 1);
    } else if (piece.kind == piece_exe_dir) {
      fits = put_units(output, &length, exe_dir, wide_length(exe_dir));
    } else {
      const wchar16* value = find_variable(environment, piece.name, piece.name_length);
      if (value == nullptr) {
        return problem_at(folder_template_unset, at);
      }
      fits = put_units(output, &length, value, wide_length(value));
    }
    if (!fits) {
      return problem_at(folder_template_too_long, 0);
    }
    at += piece.length;
  }
  folder_template_problem problem = check_base(output);
  if (problem.fault != folder_template_sound) {
    return problem;
  }
  // One separator, the system's own; none at the end (the names below bring
  // their own, and a drive root "C:\" becomes "C:", which the next completes).
  for (size_t i = 0; i < length; i++) {
    if (output[i] == W16('/')) {
      output[i] = W16('\\');
    }
  }
  while (length > 0 && output[length - 1] == W16('\\')) {
    output[--length] = 0;
  }
  return problem;
}
