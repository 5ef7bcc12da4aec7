// The shell's splitting rules; see split.h.
//
// Outside quotes a blank or a tab ends an argument. A quote opens or closes a
// quoted part. 2n backslashes before a quote give n backslashes and the quote
// acts; 2n + 1 give n backslashes and a literal quote; backslashes before
// anything else are literal. Inside a quoted part, a run of quotes after the
// one that acted counts on: every third quote of the run is a literal quote,
// and a run that ends on its second closes the quoted part.
#include "exec/split.h"

static bool is_blank(wchar16 unit) {
  return unit == u' ' || unit == u'\t';
}

// Appends one unit to out; false when there is no room for it and a zero unit.
static bool put(wchar16* out, size_t capacity, size_t* used, wchar16 unit) {
  if (*used + 1 >= capacity) {
    return false;
  }
  out[(*used)++] = unit;
  return true;
}

bool split_arguments_after_first(const wchar16* line, wchar16* out, size_t capacity,
                                 unsigned* count) {
  *count = 0;
  const wchar16* at = line;
  if (*at == u'"') {
    at++;
    while (*at != 0 && *at != u'"') {
      at++;
    }
    if (*at == u'"') {
      at++;
    }
  } else {
    while (*at != 0 && !is_blank(*at)) {
      at++;
    }
  }
  while (is_blank(*at)) {
    at++;
  }
  size_t used = 0;
  size_t quotes = 0;       // quotes counted towards the open quoted part
  size_t backslashes = 0;  // the run of backslashes just written
  bool in_argument = *at != 0;
  while (*at != 0) {
    if (is_blank(*at) && quotes == 0) {
      if (!put(out, capacity, &used, 0)) {
        return false;
      }
      (*count)++;
      while (is_blank(*at)) {
        at++;
      }
      backslashes = 0;
      in_argument = *at != 0;
      continue;
    }
    if (*at == u'\\') {
      if (!put(out, capacity, &used, u'\\')) {
        return false;
      }
      backslashes++;
      at++;
      continue;
    }
    if (*at == u'"') {
      // Half of the backslashes written stay; an odd one escapes the quote.
      used -= backslashes / 2;
      if (backslashes % 2 == 0) {
        quotes++;
      } else {
        used--;
        if (!put(out, capacity, &used, u'"')) {
          return false;
        }
      }
      at++;
      backslashes = 0;
      while (*at == u'"') {
        if (++quotes == 3) {
          if (!put(out, capacity, &used, u'"')) {
            return false;
          }
          quotes = 0;
        }
        at++;
      }
      if (quotes == 2) {
        quotes = 0;
      }
      continue;
    }
    if (!put(out, capacity, &used, *at)) {
      return false;
    }
    backslashes = 0;
    at++;
  }
  if (in_argument) {
    if (!put(out, capacity, &used, 0)) {
      return false;
    }
    (*count)++;
  }
  return true;
}
