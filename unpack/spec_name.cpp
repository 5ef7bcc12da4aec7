// Matching names against a target spec component; see spec_name.h.
#include "unpack/spec_name.h"

const wchar16 run_lock_suffix[] = W16(".lock");

// Placeholder at component (just after its "{"): true when it is one whose value
// is all digits; *skip gets its length with the braces.
static bool digit_placeholder(const wchar16* component, size_t* skip) {
  static const wchar16 pid[] = W16("PID}");
  static const wchar16 time[] = W16("TIME}");
  const wchar16* known[] = {pid, time};
  for (const wchar16* name : known) {
    size_t i = 0;
    while (name[i] != 0 && component[i] == name[i]) {
      i++;
    }
    if (name[i] == 0) {
      *skip = i + 1;
      return true;
    }
  }
  return false;
}

bool name_fits_spec_component(const wchar16* name, size_t length, const wchar16* component) {
  size_t at = 0;
  for (size_t i = 0; component[i] != 0;) {
    if (component[i] == W16('{')) {
      size_t skip = 0;
      if (!digit_placeholder(component + i + 1, &skip)) {
        return false;
      }
      size_t digits = 0;
      while (at < length && name[at] >= W16('0') && name[at] <= W16('9')) {
        at++;
        digits++;
      }
      if (digits == 0) {
        return false;
      }
      i += skip;
      continue;
    }
    if (at >= length || name[at] != component[i]) {
      return false;
    }
    at++;
    i++;
  }
  return at == length;
}

size_t spec_component_literal_prefix(const wchar16* component) {
  size_t length = 0;
  while (component[length] != 0 && component[length] != W16('{')) {
    length++;
  }
  return length;
}
