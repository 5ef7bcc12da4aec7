// The launcher's rules for speaking to a person; see ui_rules.h.
#include "base/ui_rules.h"

static bool is_zero_text(const wchar16* value) {
  return value[0] == W16('0') && value[1] == 0;
}

trace_request trace_request_of(const wchar16* value) {
  if (value == nullptr || value[0] == 0 || is_zero_text(value)) {
    return trace_request_off;
  }
  if (value[0] == W16('1') && value[1] == 0) {
    return trace_request_standard;
  }
  return trace_request_file;
}

bool turns_boxes_off(const wchar16* value) {
  return value != nullptr && value[0] != 0 && !is_zero_text(value);
}

const char* box_refusal(const box_situation& situation) {
  if (!situation.asked) {
    return "not a launcher run";
  }
  if (!situation.windowed) {
    return "a console launcher";
  }
  if (situation.off_by_settings) {
    return "turned off when packed";
  }
  if (situation.off_by_variable) {
    return "turned off by KAPRIX_ONEFILE_NO_BOXES";
  }
  // A redirected stream is a caller that reads what is written: a script or a
  // service, which a box would hold up for good.
  if (situation.error_leads_somewhere) {
    return "standard error leads somewhere";
  }
  if (situation.line_leads_somewhere) {
    return "the line's stream leads somewhere";
  }
  return nullptr;
}

size_t box_text_of_line(const char* line, size_t length, char* out) {
  size_t written = 0;
  for (size_t i = 0; i < length;) {
    if (line[i] != '\r' && line[i] != '\n') {
      out[written++] = line[i++];
      continue;
    }
    // A run of line breaks: nothing at the end or before the closing
    // parenthesis, one blank between two lines of a longer system text.
    while (i < length && (line[i] == '\r' || line[i] == '\n')) {
      i++;
    }
    if (i < length && line[i] != ')' && written > 0) {
      out[written++] = ' ';
    }
  }
  return written;
}
