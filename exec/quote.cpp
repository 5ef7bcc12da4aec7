// Argument quoting; see quote.h.
//
// The splitting rules being inverted: 2n backslashes before a double quote give n
// backslashes and the quote opens or closes a quoted part; 2n + 1 give n
// backslashes and a literal quote; backslashes not followed by a quote are literal.
// Only blank, tab, line feed, vertical tab and double quote make quoting necessary;
// carriage return and form feed are ordinary characters to the splitter.
#include "exec/quote.h"

#include "base/bounded.h"

static bool needs_quotes(const wchar16* argument) {
  for (const wchar16* unit = argument; *unit != 0; unit++) {
    if (*unit == u' ' || *unit == u'\t' || *unit == u'\n' || *unit == u'\v' || *unit == u'"') {
      return true;
    }
  }
  return false;
}

static void append_backslashes(wchar16* line, size_t capacity, size_t count) {
  for (size_t i = 0; i < count; i++) {
    append_unit_bounded(line, u'\\', capacity);
  }
}

void append_quoted_argument_to(wchar16* line, size_t capacity, const wchar16* argument) {
  if (argument[0] == 0) {
    // Written as a pair of quotes: left out, the argument would be lost and every
    // later one would move up a place.
    append_unit_bounded(line, u'"', capacity);
    append_unit_bounded(line, u'"', capacity);
    return;
  }
  if (!needs_quotes(argument)) {
    // Backslashes are literal outside quotes, whatever follows them.
    append_wide_bounded(line, argument, capacity);
    return;
  }
  append_unit_bounded(line, u'"', capacity);
  const wchar16* next = argument;
  for (;;) {
    size_t backslashes = 0;
    while (*next == u'\\') {
      backslashes++;
      next++;
    }
    if (*next == 0) {
      // Doubled, so the closing quote stays a quote.
      append_backslashes(line, capacity, 2 * backslashes);
      append_unit_bounded(line, u'"', capacity);
      return;
    }
    if (*next == u'"') {
      append_backslashes(line, capacity, 2 * backslashes + 1);
    } else {
      append_backslashes(line, capacity, backslashes);
    }
    append_unit_bounded(line, *next, capacity);
    next++;
  }
}
