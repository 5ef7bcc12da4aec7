// The trace's formatter; see trace_format.h. Builds without windows.h.
#include "base/trace/trace_format.h"

// The buffer is handed on only when it is completely full, so fill never exceeds capacity.
static void put_byte(trace_sink* sink, char byte) {
  if (sink->fill == sink->capacity) {
    sink->flush(sink);
  }
  sink->buffer[sink->fill++] = byte;
}

void trace_put(trace_sink* sink, const char* bytes, size_t count) {
  for (size_t i = 0; i < count; i++) {
    put_byte(sink, bytes[i]);
  }
}

static void put_text(trace_sink* sink, const char* text) {
  if (text == nullptr) {
    text = "(null)";
  }
  while (*text != 0) {
    put_byte(sink, *text++);
  }
}

// One code point as UTF-8, its bytes kept together in one buffer.
static void put_code_point(trace_sink* sink, unsigned long point) {
  char bytes[4];
  size_t count = 0;
  if (point < 0x80) {
    bytes[count++] = static_cast<char>(point);
  } else if (point < 0x800) {
    bytes[count++] = static_cast<char>(0xC0 | (point >> 6));
    bytes[count++] = static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    bytes[count++] = static_cast<char>(0xE0 | (point >> 12));
    bytes[count++] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    bytes[count++] = static_cast<char>(0x80 | (point & 0x3F));
  } else {
    bytes[count++] = static_cast<char>(0xF0 | (point >> 18));
    bytes[count++] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    bytes[count++] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    bytes[count++] = static_cast<char>(0x80 | (point & 0x3F));
  }
  // Flushing first, when all of the character's bytes would not fit, keeps one character's bytes
  // in a single write. Since capacity is at least 4, they always fit after the flush.
  if (sink->capacity - sink->fill < count) {
    sink->flush(sink);
  }
  trace_put(sink, bytes, count);
}

void trace_put_wide(trace_sink* sink, const wchar16* text) {
  if (text == nullptr) {
    put_text(sink, nullptr);
    return;
  }
  const unsigned long replacement = 0xFFFD;
  for (size_t i = 0; text[i] != 0; i++) {
    unsigned long unit = static_cast<unsigned long>(text[i]) & 0xFFFF;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Since unit is nonzero, i + 1 is at most the terminator. A high surrogate at the end
      // therefore sees 0 and becomes U+FFFD. For example D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600.
      unsigned long next = static_cast<unsigned long>(text[i + 1]) & 0xFFFF;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        put_code_point(sink, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        i++;
      } else {
        put_code_point(sink, replacement);
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      put_code_point(sink, replacement);
    } else {
      put_code_point(sink, unit);
    }
  }
}

static void put_unsigned(trace_sink* sink, unsigned long long value, unsigned base,
                         unsigned digits) {
  // 64 bits are at most 20 decimal digits; the leading zeros asked for come first.
  char reversed[24];
  size_t count = 0;
  // The do-while writes at least one digit, so 0 prints as "0". Digits above 9 are written as a to
  // f for base 16.
  do {
    unsigned long long digit = value % base;
    reversed[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    value /= base;
  } while (value != 0);
  // For example trace_put_number(5, 2) writes "05"; a number longer than digits is never cut.
  for (unsigned i = static_cast<unsigned>(count); i < digits; i++) {
    put_byte(sink, '0');
  }
  while (count > 0) {
    put_byte(sink, reversed[--count]);
  }
}

void trace_put_number(trace_sink* sink, unsigned long long value, unsigned digits) {
  put_unsigned(sink, value, 10, digits);
}

void trace_vformat(trace_sink* sink, const char* format, va_list arguments) {
  for (const char* at = format; *at != 0; at++) {
    if (*at != '%') {
      put_byte(sink, *at);
      continue;
    }
    const char* directive = at + 1;
    int longs = 0;
    // At most two l are taken, so in "%lllu" the third l is the directive character and falls to
    // the default case.
    while (*directive == 'l' && longs < 2) {
      directive++;
      longs++;
    }
    switch (*directive) {
      case '%':
        put_byte(sink, '%');
        break;
      case 'c':
        put_byte(sink, static_cast<char>(va_arg(arguments, int)));
        break;
      case 's':
        if (longs == 1) {
          trace_put_wide(sink, va_arg(arguments, const wchar16*));
        } else {
          put_text(sink, va_arg(arguments, const char*));
        }
        break;
      case 'd': {
        int value = va_arg(arguments, int);
        // Converting a negative int sign-extends it, and the subtraction from 0 yields its size.
        // For example -5 gives 5, and INT_MIN gives 0x80000000 = 2147483648.
        unsigned long long magnitude = static_cast<unsigned long long>(value);
        if (value < 0) {
          put_byte(sink, '-');
          magnitude = 0 - magnitude;
          magnitude &= 0xFFFFFFFFull;
        }
        put_unsigned(sink, magnitude, 10, 0);
        break;
      }
      case 'u':
      case 'x': {
        unsigned base = *directive == 'u' ? 10 : 16;
        // The number of l decides how wide an argument va_arg reads, so it has to match the type
        // the caller passed.
        unsigned long long value = longs == 2   ? va_arg(arguments, unsigned long long)
                                   : longs == 1 ? va_arg(arguments, unsigned long)
                                                : va_arg(arguments, unsigned);
        put_unsigned(sink, value, base, 0);
        break;
      }
      default:
        // Not a directive of ours: written as it stands, nothing taken.
        put_byte(sink, '%');
        // The continue skips the advance below, so the characters after '%' are copied as plain
        // text on the following turns. For example "%q" comes out as "%q".
        continue;
    }
    // This moves to the directive character, and the loop's increment then steps past it.
    at = directive;
  }
}

void trace_format(trace_sink* sink, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  trace_vformat(sink, format, arguments);
  va_end(arguments);
}
