// See short_name.h.
#include "base/system/short_name.h"

static bool is_short_name_unit(wchar16 unit) {
  if ((unit >= W16('A') && unit <= W16('Z')) || (unit >= W16('a') && unit <= W16('z')) ||
      (unit >= W16('0') && unit <= W16('9'))) {
    return true;
  }
  // The punctuation an 8.3 name may hold. Left out on purpose: the space and
  // + , ; = [ ], which a file system accepts in long names only.
  static const char allowed[] = "!#$%&'()-@^_`{}~";
  for (const char* p = allowed; *p != 0; p++) {
    if (unit == static_cast<wchar16>(*p)) {
      return true;
    }
  }
  return false;
}

bool name_is_own_short_form(const wchar16* name, size_t length) {
  size_t base = 0;
  while (base < length && is_short_name_unit(name[base])) {
    base++;
  }
  if (base == 0 || base > 8) {
    return false;
  }
  if (base == length) {
    return true;
  }
  if (name[base] != W16('.')) {
    return false;
  }
  size_t extension = length - base - 1;
  if (extension == 0 || extension > 3) {
    return false;
  }
  for (size_t i = base + 1; i < length; i++) {
    if (!is_short_name_unit(name[i])) {
      return false;
    }
  }
  return true;
}
