// Bounded UTF-16 strings; see bounded.h. Builds without windows.h.
#include "base/bounded.h"

#include <stdlib.h>

#include "base/process_end.h"

size_t wide_length(const wchar16* text) {
  size_t length = 0;
  while (text[length] != 0) {
    length++;
  }
  return length;
}

void copy_wide_bounded(wchar16* destination, const wchar16* source, size_t capacity) {
  size_t i = 0;
  while (source[i] != 0) {
    // Room for this unit and the terminating zero, checked before the write.
    if (capacity < 2 || i > capacity - 2) {
      stop_at_limit();
    }
    destination[i] = source[i];
    i++;
  }
  if (i >= capacity) {
    stop_at_limit();
  }
  destination[i] = 0;
}

// Units already used in destination; a buffer with no zero inside its capacity is
// itself beyond the limit.
static size_t used_units(const wchar16* destination, size_t capacity) {
  size_t used = 0;
  while (used < capacity && destination[used] != 0) {
    used++;
  }
  if (used >= capacity) {
    stop_at_limit();
  }
  return used;
}

void append_wide_bounded(wchar16* destination, const wchar16* source, size_t capacity) {
  size_t used = used_units(destination, capacity);
  copy_wide_bounded(destination + used, source, capacity - used);
}

// The C library's single-byte conversion; the default "C" locale maps each byte to
// the unit of the same value. Anything but exactly one unit is refused.
static wchar16 widen_byte(char byte) {
  wchar_t wide = 0;
  int converted = mbtowc(&wide, &byte, 1);
  unsigned long value = static_cast<unsigned long>(wide);  // wchar_t is 32 bits on the host
  if (converted != 1 || value > 0xFFFF) {
    stop_at_limit();
  }
  return static_cast<wchar16>(wide);
}

void append_narrow_bounded(wchar16* destination, const char* source, size_t capacity) {
  size_t used = used_units(destination, capacity);
  for (size_t i = 0; source[i] != 0; i++) {
    wchar16 unit = widen_byte(source[i]);
    if (used + 2 > capacity) {
      stop_at_limit();
    }
    destination[used++] = unit;
    destination[used] = 0;
  }
}

void append_unit_bounded(wchar16* destination, wchar16 unit, size_t capacity) {
  wchar16 text[2] = {unit, 0};
  append_wide_bounded(destination, text, capacity);
}
