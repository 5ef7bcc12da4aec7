// Entry name checks. The launcher uses name units unchanged as path
// characters below its target directory, so everything that could climb out
// of it or that Windows treats specially is refused here, before packing.
#include "tools/pack/write/entry_name.h"

#include <cstdint>
#include <cstdio>

namespace {

// Decodes one UTF-8 sequence at `text[*pos]`. Strict: overlong forms,
// surrogate code points and values above U+10FFFF are refused, because they
// have no UTF-16 form that would name the same file.
bool decode_utf8(const std::string& text, std::size_t* pos, char32_t* out) {
  // The caller must make sure *pos < text.size(). On any failure *pos is left as it was, which
  // lets callers report the offending byte.
  const std::size_t n = text.size();
  const unsigned char b0 = static_cast<unsigned char>(text[*pos]);
  if (b0 < 0x80) {
    *out = b0;
    *pos += 1;
    return true;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  // The lead byte gives the length and its payload bits; a continuation byte (0x80 to 0xBF) or a
  // byte from 0xF8 up reaches the final branch and is refused.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return false;
  }
  if (n - *pos < len) return false;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = static_cast<unsigned char>(text[*pos + i]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum per length refuses overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  *out = cp;
  *pos += len;
  return true;
}

// One code point as one unit, or as a surrogate pair above U+FFFF.
void append_code_point(std::u16string* units, char32_t cp) {
  // For U+1F600, v is 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is
  // 0xDC00 + 0x200 = 0xDE00.
  if (cp >= 0x10000) {
    const char32_t v = cp - 0x10000;
    units->push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    units->push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  } else {
    units->push_back(static_cast<char16_t>(cp));
  }
}

char32_t ascii_upper(char32_t c) {
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// Win32 path parsing turns these base names into devices in any folder and
// with any extension ("nul.txt" is the NUL device on many Windows versions),
// so a file of that name would be written to a device instead of the disk.
bool is_reserved_device_name(const std::u32string& component) {
  // The stem is the text before the first dot, upper-cased for ASCII only, with trailing spaces
  // removed, so "Nul .txt" gives "NUL" and is refused.
  std::u32string stem;
  for (char32_t c : component) {
    if (c == '.') break;
    stem.push_back(ascii_upper(c));
  }
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem == U"CON" || stem == U"PRN" || stem == U"AUX" || stem == U"NUL" || stem == U"CONIN$" ||
      stem == U"CONOUT$")
    return true;
  // Only a single character may follow COM or LPT: "com1.log" gives "COM1" and is refused, while
  // "COM10" has five characters and is allowed.
  if (stem.size() == 4 && (stem.compare(0, 3, U"COM") == 0 || stem.compare(0, 3, U"LPT") == 0)) {
    const char32_t d = stem[3];
    // Superscript one, two and three count as digits here.
    return (d >= '0' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return false;
}

std::string code_point_text(char32_t c) {
  char buffer[16];
  // "%04X" pads to at least four hex digits, so 0x1F prints as U+001F and larger code points print
  // in full.
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

std::string refuse(const std::string& shown, const std::string& why) {
  return "name " + shown + ": " + why;
}

}  // namespace

std::string quoted_for_message(const std::string& text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    std::size_t next = pos;
    char32_t cp;
    // A valid multibyte sequence is copied unchanged. Printable ASCII other than the quote is
    // kept, and every other byte (controls, '"', stray bytes that are not valid UTF-8) becomes
    // \xNN, so a tab shows as \x09.
    if (b >= 0x80 && decode_utf8(text, &next, &cp)) {
      out.append(text, pos, next - pos);
      pos = next;
      continue;
    }
    if (b >= 0x20 && b < 0x7F && b != '"') {
      out.push_back(static_cast<char>(b));
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    }
    ++pos;
  }
  out.push_back('"');
  return out;
}

bool entry_name_from_components(const std::vector<std::string>& components, std::u16string* name,
                                std::string* error) {
  std::string joined;
  for (std::size_t i = 0; i < components.size(); ++i) {
    // The joined form, with '/' between parts, is used only in messages; the stored name is built
    // from `units` below.
    if (i > 0) joined.push_back('/');
    joined += components[i];
  }
  const std::string shown = quoted_for_message(joined);

  // `joined` is empty only when there is a single empty component, for example from the text "".
  if (components.empty() || joined.empty()) {
    *error = "empty name";
    return false;
  }
  if (components.front().empty()) {
    // Seen when the caller split a path that began with a separator.
    *error = refuse(shown, "begins with a separator; names must be relative");
    return false;
  }

  std::u16string units;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& comp = components[i];
    if (comp.empty()) {
      *error = refuse(shown, "has an empty component");
      return false;
    }
    if (comp == "." || comp == "..") {
      *error =
          refuse(shown, "has a \"" + comp + "\" component, which could leave the target folder");
      return false;
    }
    std::u32string points;
    std::size_t pos = 0;
    while (pos < comp.size()) {
      const std::size_t at = pos;
      char32_t cp;
      // The message names the first byte of the bad sequence and counts components from 1.
      if (!decode_utf8(comp, &pos, &cp)) {
        char why[96];
        std::snprintf(why, sizeof why, "is not valid UTF-8 (byte 0x%02X in component %zu)",
                      static_cast<unsigned char>(comp[at]), i + 1);
        *error = refuse(shown, why);
        return false;
      }
      if (cp == 0) {
        *error = refuse(shown, "contains a NUL character");
        return false;
      }
      if (cp == ':') {
        *error = refuse(shown, "contains a colon (a drive or an alternate data stream on Windows)");
        return false;
      }
      if (cp == '\\') {
        *error = refuse(
            shown, "has a backslash inside a component; in the payload it would split the name");
        return false;
      }
      // NUL, the colon and the backslash were checked above with their own messages; this catches
      // the remaining control characters and the characters Windows forbids in file names.
      if (cp < 0x20 || cp == '<' || cp == '>' || cp == '"' || cp == '|' || cp == '?' || cp == '*') {
        *error = refuse(shown, "contains " + code_point_text(cp) +
                                   ", which Windows does not allow in file names");
        return false;
      }
      points.push_back(cp);
    }
    // `points` is never empty here, because `comp` is not empty and each loop pass either returns
    // or appends a code point.
    if (points.back() == '.' || points.back() == ' ') {
      *error = refuse(shown, "component " + quoted_for_message(comp) +
                                 " ends in a dot or a space, which Windows strips from file names");
      return false;
    }
    if (is_reserved_device_name(points)) {
      *error = refuse(
          shown, "component " + quoted_for_message(comp) + " is a reserved device name on Windows");
      return false;
    }
    // Components are joined with '\\', the separator used by payload names.
    if (i > 0) units.push_back(u'\\');
    for (char32_t cp : points) append_code_point(&units, cp);
  }
  // The limit counts UTF-16 units after joining, so each code point above U+FFFF counts as two.
  if (units.size() > entry_name_max_units) {
    *error = refuse(shown, "is " + std::to_string(units.size()) +
                               " UTF-16 units long; the launcher takes at most " +
                               std::to_string(entry_name_max_units));
    return false;
  }
  *name = units;
  return true;
}

// Consecutive separators, or one at either end, produce empty components that
// entry_name_from_components refuses; "bin//a.dll" splits into "bin", "" and "a.dll".
bool entry_name_from_text(const std::string& path, const char* separators, std::u16string* name,
                          std::string* error) {
  std::vector<std::string> components;
  std::string current;
  for (char c : path) {
    bool split = false;
    for (const char* s = separators; *s; ++s) split = split || c == *s;
    if (split) {
      components.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  components.push_back(current);
  // Without this, "" would produce one empty component; clearing it yields no components, which is
  // reported as an empty name.
  if (path.empty()) components.clear();
  return entry_name_from_components(components, name, error);
}

bool utf8_to_utf16(const std::string& text, std::u16string* units) {
  // On failure `units` keeps whatever was converted before the bad sequence.
  units->clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    if (!decode_utf8(text, &pos, &cp)) return false;
    append_code_point(units, cp);
  }
  return true;
}

// Only ASCII letters are folded, so "é" and "É" give different keys and are not treated as a
// clash.
std::u16string entry_name_fold_key(const std::u16string& name) {
  std::u16string key = name;
  for (char16_t& c : key) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return key;
}

std::string entry_name_to_utf8(const std::u16string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A high surrogate followed by a low one is combined into one code point; any lone surrogate
    // becomes U+FFFD, so the output is always valid UTF-8.
    char32_t cp = name[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}
