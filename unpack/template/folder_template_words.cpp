// The words of a template's faults; see folder_template_words.h.
#include "unpack/template/folder_template_words.h"

#include <stdio.h>

#include "base/bounded.h"

// Called at the end of each report line built in base_folder.cpp: it names the packer option and
// the variable for the same kind, so a cache fault points to --cache-dir and its variable, and an
// unpack fault to --unpack-dir and its variable.
void append_folder_way_out(wchar16* line, size_t capacity, folder_template_kind kind) {
  append_narrow_bounded(line, "; choose another folder with kaprix-pack ", capacity);
  append_narrow_bounded(line, folder_template_option(kind), capacity);
  append_narrow_bounded(line, " or the variable ", capacity);
  append_narrow_bounded(line, folder_template_variable(kind), capacity);
}

static void append_number(wchar16* line, size_t capacity, size_t number) {
  char digits[32];
  // The cast makes the argument match "%lu" wherever size_t differs from unsigned long; 32 chars
  // hold the digits of any 64-bit value.
  snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(number));
  append_narrow_bounded(line, digits, capacity);
}

static void append_quoted(wchar16* line, size_t capacity, const wchar16* text) {
  append_unit_bounded(line, W16('\''), capacity);
  append_wide_bounded(line, text, capacity);
  append_unit_bounded(line, W16('\''), capacity);
}

void append_folder_template_problem(wchar16* line, size_t capacity, folder_template_problem problem,
                                    const wchar16* text, const wchar16* expansion) {
  // Decides whose text a bad character or a relative path is described in: the expansion at run
  // time, or the template itself when the packer checks and there is no expansion or it is empty.
  bool expanded = expansion != nullptr && expansion[0] != 0;
  switch (problem.fault) {
    case folder_template_sound:
      break;
    case folder_template_empty:
      // An empty template and a template whose variables give nothing are told apart by the
      // template's first unit.
      append_narrow_bounded(line, text[0] == 0 ? "is empty" : "expands to nothing", capacity);
      break;
    case folder_template_lone_percent:
    case folder_template_bad_name:
    case folder_template_own_name:
    case folder_template_lone_brace:
    case folder_template_late_exe_dir: {
      // The faults of a place in the template: the words around its offset.
      static const struct {
        folder_template_fault fault;
        const char* before;
        const char* after;
      } words[] = {
          {folder_template_lone_percent, "has a '%' at offset ",
           " that begins no %NAME% (write %% for a percent sign)"},
          {folder_template_bad_name, "names a variable at offset ",
           " whose name holds '=' or a control character"},
          {folder_template_own_name, "names a variable of the launcher's own at offset ",
           " (KAPRIX_...: they differ between its processes)"},
          {folder_template_lone_brace, "has a '{' at offset ",
           " that begins neither " KAPRIX_EXE_DIR_PLACEHOLDER " nor {{"},
          {folder_template_late_exe_dir, "has " KAPRIX_EXE_DIR_PLACEHOLDER " at offset ",
           ", but it is a full path and can only begin the template"},
      };
      // Each of these faults has exactly one entry in words, so exactly one sentence is appended.
      // For example, lone_percent at offset 5 gives "has a '%' at offset 5 that begins no %NAME%
      // (write %% for a percent sign)".
      for (const auto& w : words) {
        if (w.fault == problem.fault) {
          append_narrow_bounded(line, w.before, capacity);
          append_number(line, capacity, problem.offset);
          append_narrow_bounded(line, w.after, capacity);
        }
      }
      break;
    }
    case folder_template_bad_character: {
      const wchar16* where = expanded ? expansion : text;
      if (expanded) {
        append_narrow_bounded(line, "expands to ", capacity);
        append_quoted(line, capacity, expansion);
        append_narrow_bounded(line, ", which holds ", capacity);
      } else {
        append_narrow_bounded(line, "holds ", capacity);
      }
      // The offset counts units in the same text that where names, because check_base counts in
      // the expansion and check_folder_template counts in the template.
      wchar16 unit = where[problem.offset];
      // A control character is named rather than copied, so the report stays one printable line.
      if (unit < 0x20) {
        append_narrow_bounded(line, "a control character", capacity);
      } else {
        wchar16 quoted[2] = {unit, 0};
        append_quoted(line, capacity, quoted);
      }
      append_narrow_bounded(line, " at offset ", capacity);
      append_number(line, capacity, problem.offset);
      append_narrow_bounded(line, ", which a folder's path cannot hold there", capacity);
      break;
    }
    case folder_template_relative:
      if (expanded) {
        append_narrow_bounded(line, "expands to ", capacity);
        append_quoted(line, capacity, expansion);
        append_narrow_bounded(line, ", which is not a full path", capacity);
      } else {
        append_narrow_bounded(line, "cannot expand to a full path", capacity);
      }
      append_narrow_bounded(line,
                            " (a drive and a backslash, \\\\server\\share, or a variable "
                            "or " KAPRIX_EXE_DIR_PLACEHOLDER " that gives one)",
                            capacity);
      break;
    case folder_template_unset: {
      append_narrow_bounded(line, "names the variable %", capacity);
      // The offset points at the "%" before the name, so the name runs from the next unit up to
      // the closing "%". For "%TMPX%\run" at offset 0, this appends TMPX.
      for (size_t i = problem.offset + 1; text[i] != 0 && text[i] != W16('%'); i++) {
        append_unit_bounded(line, text[i], capacity);
      }
      append_narrow_bounded(line, "%, which is not set", capacity);
      break;
    }
    case folder_template_too_long:
      append_narrow_bounded(line, "expands to more than ", capacity);
      // A too_long fault always carries offset 0, so the limit is reported instead of a place.
      append_number(line, capacity, folder_base_max_units);
      append_narrow_bounded(line, " characters", capacity);
      break;
  }
}
