// The manifest's execution level and DPI awareness, written and read as text;
// see manifest.h.
#include "tools/pack/image/resources/manifest.h"

#include <cstring>

namespace {

// Each row ties an option word to the manifest's level value; the lookups below walk this table in
// either direction.
const struct {
  manifest_elevation value;
  const char* word;
  const char* level;
} elevations[] = {
    {manifest_elevation::invoker, "invoker", "asInvoker"},
    {manifest_elevation::highest, "highest", "highestAvailable"},
    {manifest_elevation::admin, "admin", "requireAdministrator"},
};

const struct {
  manifest_dpi value;
  const char* word;
} dpis[] = {
    {manifest_dpi::unaware, "unaware"},
    {manifest_dpi::system, "system"},
    {manifest_dpi::per_monitor, "per-monitor"},
};

// find_level passes this without its '<' to find_element, which adds one itself; count_of uses it
// whole.
const char level_element[] = "<requestedExecutionLevel";
const char level_attribute[] = "level=\"";
const char settings_end[] = "</windowsSettings>";

// The two DPI elements and what the packer writes into them. dpiAware is what
// Windows Vista to 8.1 read ("true/pm" is per monitor from 8.1 on, system
// awareness before); dpiAwareness, read from Windows 10 1607 on, takes
// precedence there, and its first value that the system knows applies
// (PerMonitorV2 from 1703, else PerMonitor).
const char dpi_aware_name[] = "dpiAware";
const char dpi_aware_open[] =
    "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">";
const char dpi_awareness_name[] = "dpiAwareness";
const char dpi_awareness_open[] =
    "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">";

std::size_t count_of(const std::string& text, const char* needle) {
  std::size_t count = 0;
  // The search resumes one byte after each hit, so overlapping occurrences are counted too.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

// Where the element `name` begins ("<name>" or "<name " followed by
// attributes), from `from` on; npos when there is none.
std::size_t find_element(const std::string& text, const char* name, std::size_t from = 0) {
  const std::string open = std::string("<") + name;
  for (std::size_t at = text.find(open, from); at != std::string::npos;
       at = text.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    // The name must be followed by '>' or a space, so searching for "dpiAware" does not stop at
    // "<dpiAwareness"; a tab or line end after the name is not accepted.
    if (after < text.size() && (text[after] == '>' || text[after] == ' ')) return at;
  }
  return std::string::npos;
}

bool blank(const std::string& text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') return false;
  return true;
}

// The text content of the element that begins at `at`, blanks around it
// dropped; false when it has none.
bool element_text(const std::string& text, std::size_t at, std::string* value) {
  // The content runs from the first '>' after `at` to the next '<'; a self-closing element has '/'
  // before its '>' and yields false. Example: "<dpiAware> true </dpiAware>" gives "true".
  const std::size_t start = text.find('>', at);
  const std::size_t end = start == std::string::npos ? start : text.find('<', start);
  if (end == std::string::npos || text[start - 1] == '/') return false;
  *value = text.substr(start + 1, end - start - 1);
  const std::size_t first = value->find_first_not_of(" \t\r\n");
  *value = first == std::string::npos
               ? std::string()
               : value->substr(first, value->find_last_not_of(" \t\r\n") - first + 1);
  return true;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The level attribute's value of the one requestedExecutionLevel: from
// `*value` to `*value_end`.
bool find_level(const std::string& text, std::size_t* value, std::size_t* value_end,
                std::string* error) {
  // Each step yields npos when an earlier one did, so the single test below covers every way of
  // not finding the value.
  const std::size_t element = find_element(text, level_element + 1);
  const std::size_t attribute =
      element == std::string::npos ? element : text.find(level_attribute, element);
  *value = attribute == std::string::npos ? attribute : attribute + std::strlen(level_attribute);
  *value_end = *value == std::string::npos ? *value : text.find('"', *value);
  // Refused when the element occurs more or less than once, has no closing quote, or the level
  // attribute found starts after the element's '>', that is, belongs to a later element.
  if (count_of(text, level_element) != 1 || *value_end == std::string::npos ||
      text.find('>', element) < attribute) {
    *error = "it holds no single requestedExecutionLevel with a level";
    return false;
  }
  return true;
}

// Removes every line that holds the element `name` and nothing else.
bool remove_element_lines(std::string* text, const char* name, std::string* error) {
  for (std::size_t at = find_element(*text, name); at != std::string::npos;
       at = find_element(*text, name)) {
    // The line start is found before the line is erased; a match on the first line gives 0.
    const std::size_t line = text->rfind('\n', at) + 1;  // npos + 1 is 0
    const std::string close = std::string("</") + name + ">";
    const std::size_t closed = text->find(close, at);
    const std::size_t end = closed == std::string::npos ? closed : text->find('\n', closed);
    // The element may have only blanks before it on its line and after its closing tag up to the
    // line end; then the whole line, its line end included, is erased. The loop searches from the
    // start again because the text has shrunk.
    if (end == std::string::npos || !blank(*text, line, at) ||
        !blank(*text, closed + close.size(), end)) {
      *error = std::string("its ") + name + " element does not stand on a line of its own";
      return false;
    }
    text->erase(line, end + 1 - line);
  }
  return true;
}

}  // namespace

bool elevation_from_word(const std::string& word, manifest_elevation* elevation) {
  for (const auto& e : elevations) {
    if (word != e.word) continue;
    *elevation = e.value;
    return true;
  }
  return false;
}

bool dpi_from_word(const std::string& word, manifest_dpi* dpi) {
  for (const auto& d : dpis) {
    if (word != d.word) continue;
    *dpi = d.value;
    return true;
  }
  return false;
}

const char* elevation_word(manifest_elevation elevation) {
  for (const auto& e : elevations)
    if (e.value == elevation) return e.word;
  // "?" is returned only for a value that is not in the table.
  return "?";
}

const char* dpi_word(manifest_dpi dpi) {
  for (const auto& d : dpis)
    if (d.value == dpi) return d.word;
  return "?";
}

const char* elevation_level(manifest_elevation elevation) {
  for (const auto& e : elevations)
    if (e.value == elevation) return e.level;
  return "?";
}

bool rewrite_manifest(const std::vector<unsigned char>& manifest, const manifest_choice& choice,
                      std::vector<unsigned char>* out, std::string* error) {
  std::string text(manifest.begin(), manifest.end());
  std::size_t value = 0;
  std::size_t value_end = 0;
  if (!find_level(text, &value, &value_end, error)) return false;
  // The level is replaced first, while value and value_end still point into the unedited text.
  text.replace(value, value_end - value, elevation_level(choice.elevation));

  // Existing DPI lines go first, so a manifest that already holds them ends up with only the lines
  // for `choice`, and rewriting twice gives the same text.
  if (!remove_element_lines(&text, dpi_awareness_name, error) ||
      !remove_element_lines(&text, dpi_aware_name, error))
    return false;
  const std::size_t end = text.find(settings_end);
  const std::size_t line = end == std::string::npos ? end : text.rfind('\n', end) + 1;
  // windowsSettings must close exactly once, with only blanks before its end tag on that line; the
  // new lines are inserted at the start of that line.
  if (end == std::string::npos || count_of(text, settings_end) != 1 || !blank(text, line, end)) {
    *error = "it holds no single windowsSettings element whose end stands on a line of its own";
    return false;
  }
  // One level deeper than the element's end, with the manifest's line ends.
  const std::string indent = text.substr(line, end - line) + "  ";
  // The character before the '\n' that ends the previous line decides: '\r' there means the
  // manifest uses "\r\n".
  const std::string line_end = line >= 2 && text[line - 2] == '\r' ? "\r\n" : "\n";
  std::string lines;
  // For unaware, `lines` stays empty and the insert adds nothing, leaving no DPI element at all.
  if (choice.dpi == manifest_dpi::system)
    lines = indent + dpi_aware_open + "true</dpiAware>" + line_end;
  if (choice.dpi == manifest_dpi::per_monitor)
    lines = indent + dpi_aware_open + "true/pm</dpiAware>" + line_end + indent +
            dpi_awareness_open + "PerMonitorV2, PerMonitor</dpiAwareness>" + line_end;
  text.insert(line, lines);
  out->assign(text.begin(), text.end());
  return true;
}

bool read_manifest(const std::vector<unsigned char>& manifest, manifest_choice* choice,
                   std::string* error) {
  const std::string text(manifest.begin(), manifest.end());
  std::size_t value = 0;
  std::size_t value_end = 0;
  if (!find_level(text, &value, &value_end, error)) return false;
  const std::string level = text.substr(value, value_end - value);
  bool known = false;
  // The loop does not stop at a match; the levels differ, so at most one row matches.
  for (const auto& e : elevations) {
    if (level != e.level) continue;
    choice->elevation = e.value;
    known = true;
  }
  if (!known) {
    *error = "requestedExecutionLevel level \"" + level +
             "\" is none of asInvoker, "
             "highestAvailable and requireAdministrator";
    return false;
  }

  // Unaware stands when neither element is present or neither has text content.
  choice->dpi = manifest_dpi::unaware;
  std::string words;
  const std::size_t awareness = find_element(text, dpi_awareness_name);
  const std::size_t aware = find_element(text, dpi_aware_name);
  if (awareness != std::string::npos && element_text(text, awareness, &words)) {
    // The first value Windows knows applies.
    words = lower(words) + ",";
    for (std::size_t at = 0, comma; (comma = words.find(',', at)) != std::string::npos;
         at = comma + 1) {
      std::string word = words.substr(at, comma - at);
      word.erase(0, word.find_first_not_of(' '));
      word.erase(word.find_last_not_of(' ') + 1);
      if (word == "permonitorv2" || word == "permonitor") {
        choice->dpi = manifest_dpi::per_monitor;
        return true;
      }
      if (word == "system" || word == "unaware") {
        choice->dpi = word == "system" ? manifest_dpi::system : manifest_dpi::unaware;
        return true;
      }
    }
    *error = "dpiAwareness \"" + words.substr(0, words.size() - 1) + "\" names no DPI awareness";
    return false;
  }
  // dpiAware is read only when dpiAwareness is absent or has no content; its whole lowercased text
  // must be one of the listed values.
  if (aware != std::string::npos && element_text(text, aware, &words)) {
    words = lower(words);
    if (words == "true/pm" || words == "per monitor") {
      choice->dpi = manifest_dpi::per_monitor;
    } else if (words == "true") {
      choice->dpi = manifest_dpi::system;
    } else if (words != "false") {
      *error = "dpiAware \"" + words + "\" is none of true, true/pm and false";
      return false;
    }
  }
  return true;
}
