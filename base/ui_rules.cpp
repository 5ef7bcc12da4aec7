// The launcher's rules for speaking to a person; see ui_rules.h.
#include "base/ui_rules.h"

#include <stdio.h>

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

// "41.2": bytes in megabytes with one decimal, cut rather than rounded, so that
// a line never says more than has been done.
static int megabytes(char* out, size_t capacity, unsigned long long bytes) {
  unsigned long long tenths = bytes / 100000;
  return snprintf(out, capacity, "%llu.%llu", tenths / 10, tenths % 10);
}

size_t progress_line_text(wchar16* out, size_t capacity, const wchar16* product,
                          unsigned long long done, unsigned long long whole, size_t columns) {
  // The figures: at most 3 + 2 * 21 + 14 bytes.
  char figures[64];
  char done_text[24];
  megabytes(done_text, sizeof done_text, done);
  if (whole == 0) {
    snprintf(figures, sizeof figures, ": %s MB", done_text);
  } else {
    char whole_text[24];
    megabytes(whole_text, sizeof whole_text, whole);
    // Cut too: 100% only once all is done. (done * 100 cannot overflow for
    // any size a payload can unpack to.)
    unsigned long long percent = done >= whole ? 100 : done * 100 / whole;
    snprintf(figures, sizeof figures, ": %llu%% (%s of %s MB)", percent, done_text, whole_text);
  }
  static const char lead[] = "Unpacking";
  size_t figures_length = 0;
  while (figures[figures_length] != 0) {
    figures_length++;
  }
  size_t product_length = product != nullptr ? wide_length(product) : 0;
  size_t fixed = sizeof lead - 1 + figures_length;
  // Room for the zero, and the last column left free.
  bool named = product_length > 0 && fixed + 1 + product_length < capacity &&
               fixed + 1 + product_length < columns;
  if (fixed >= capacity || fixed >= columns) {
    if (capacity > 0) {
      out[0] = 0;
    }
    return 0;
  }
  size_t at = 0;
  for (const char* p = lead; *p != 0; p++) {
    out[at++] = static_cast<wchar16>(*p);
  }
  if (named) {
    out[at++] = W16(' ');
    for (size_t i = 0; i < product_length; i++) {
      out[at++] = product[i];
    }
  }
  for (size_t i = 0; i < figures_length; i++) {
    out[at++] = static_cast<wchar16>(figures[i]);
  }
  out[at] = 0;
  return at;
}
