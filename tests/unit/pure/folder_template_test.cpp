// Base folder templates as tables: what a template expands to with variables
// set, unset and empty, percent signs and braces written out, the executable's
// folder with blanks and letters beyond ASCII, and what is refused and where;
// what is refused when packing; the words of each refusal. Then random
// templates against two promises: a template refused when packing never
// expands to a usable base, and one accepted then that names no variable
// always does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "unpack/template/folder_template_words.h"

namespace {

typedef std::basic_string<wchar16> text16;

// An environment block: each "NAME=value" closed by a zero unit, then one more.
text16 block(const std::vector<text16>& entries) {
  text16 out;
  for (const text16& entry : entries) {
    out += entry;
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

// NESTED's value looks like a template, so the table can show it is taken as text; ROOT's trailing
// backslash shows how a drive root comes out.
const text16 environment = block({
    W16("=C:=C:\\current"),  // the system's own entries begin with "="
    W16("TEMP=C:\\Users\\ann\\AppData\\Local\\Temp"),
    W16("Data=D:\\Daten \u00c4rger"),
    W16("EMPTY="),
    W16("PERCENT=50%"),
    W16("NESTED=%TEMP%"),
    W16("SERVER=\\\\files"),
    W16("ROOT=E:\\"),
});

// 30 units with blanks and letters beyond ASCII: "C:\" 3, "Program Files" 13, a backslash, then
// the 13 units of the last name.
const wchar16 exe_dir[] = W16("C:\\Program Files\\\u00c4rger \u65e5\u672c Tool");

// offset is where the fault lies, compared only for faults that name a place; expect is checked
// only when the template is sound.
struct expansion_case {
  const char* what;
  text16 text;
  folder_template_fault fault;
  size_t offset;
  text16 expect;  // the base when sound
};

// Offsets count template units, e.g. 5 for the '%' of %NOPE% in C:\x\%NOPE%\y, except for a bad
// character, where they count into the expansion: TEMP's value is 31 units, so the colon after
// %TEMP% sits at 31. "C:\" plus 508 units makes 511, the longest accepted base, and 509 is one too
// many; through {EXE_DIR}, its 30 units, a backslash and 490 units make 521.
std::vector<expansion_case> expansion_cases() {
  std::vector<expansion_case> cases = {
      {"a variable", W16("%TEMP%\\myapp"), folder_template_sound, 0,
       W16("C:\\Users\\ann\\AppData\\Local\\Temp\\myapp")},
      {"names without regard to ASCII case", W16("%temp%"), folder_template_sound, 0,
       W16("C:\\Users\\ann\\AppData\\Local\\Temp")},
      {"a value with blanks and umlauts", W16("%DATA%\\x"), folder_template_sound, 0,
       W16("D:\\Daten \u00c4rger\\x")},
      {"the executable's folder", W16("{EXE_DIR}\\unpacked"), folder_template_sound, 0,
       text16(exe_dir) + W16("\\unpacked")},
      {"the executable's folder alone", W16("{EXE_DIR}"), folder_template_sound, 0,
       text16(exe_dir)},
      {"a value's percent sign is text", W16("C:\\%PERCENT%"), folder_template_sound, 0,
       W16("C:\\50%")},
      {"%% and {{", W16("C:\\50%%\\{{x}"), folder_template_sound, 0, W16("C:\\50%\\{x}")},
      {"a share from a variable", W16("%SERVER%\\share\\run"), folder_template_sound, 0,
       W16("\\\\files\\share\\run")},
      {"slashes become backslashes, the last one goes", W16("C:/Users/x/"), folder_template_sound,
       0, W16("C:\\Users\\x")},
      {"a drive root", W16("%ROOT%"), folder_template_sound, 0, W16("E:")},
      {"the longest base", W16("C:\\") + text16(508, W16('a')), folder_template_sound, 0,
       W16("C:\\") + text16(508, W16('a'))},
      {"a variable that is not set", W16("C:\\x\\%NOPE%\\y"), folder_template_unset, 5, W16("")},
      {"a variable set to nothing", W16("%EMPTY%\\y"), folder_template_unset, 0, W16("")},
      {"a value is not expanded again", W16("%NESTED%\\x"), folder_template_relative, 0, W16("")},
      {"%% around a name is text", W16("%%TEMP%%"), folder_template_relative, 0, W16("")},
      {"a percent sign that begins no name", W16("%TEMP%\\50%x"), folder_template_lone_percent, 9,
       W16("")},
      {"a name with '='", W16("%A=B%"), folder_template_bad_name, 0, W16("")},
      {"a name with a control character", W16("C:\\%A\tB%"), folder_template_bad_name, 3, W16("")},
      {"the launcher's own variable", W16("%Kaprix_OneFile_Directory%\\x"),
       folder_template_own_name, 0, W16("")},
      {"a brace that begins no placeholder", W16("C:\\{EXE}"), folder_template_lone_brace, 3,
       W16("")},
      {"placeholders are spelt in capitals", W16("{exe_dir}"), folder_template_lone_brace, 0,
       W16("")},
      {"the executable's folder after a variable", W16("%TEMP%{EXE_DIR}"),
       folder_template_late_exe_dir, 6, W16("")},
      {"nothing at all", W16(""), folder_template_empty, 0, W16("")},
      {"a relative folder", W16("unpacked"), folder_template_relative, 0, W16("")},
      {"a drive without a backslash", W16("C:unpacked"), folder_template_relative, 0, W16("")},
      {"the current drive's root", W16("\\unpacked"), folder_template_relative, 0, W16("")},
      {"a server without a share", W16("\\\\server"), folder_template_relative, 0, W16("")},
      {"a wildcard", W16("C:\\a?b"), folder_template_bad_character, 4, W16("")},
      {"a colon out of place", W16("%TEMP%:x"), folder_template_bad_character, 31, W16("")},
      {"one unit too long", W16("C:\\") + text16(509, W16('a')), folder_template_too_long, 0,
       W16("")},
      {"too long through the executable's folder", W16("{EXE_DIR}\\") + text16(490, W16('b')),
       folder_template_too_long, 0, W16("")},
  };
  return cases;
}

TEST(FolderTemplate, ExpansionTable) {
  for (const expansion_case& c : expansion_cases()) {
    wchar16 output[folder_base_capacity];
    folder_template_problem problem =
        expand_folder_template(output, c.text.c_str(), exe_dir, environment.c_str());
    EXPECT_EQ(problem.fault, c.fault) << c.what;
    // Empty, relative and too-long faults are not checked for an offset here; the others must
    // point at the unit that caused them.
    if (c.fault == folder_template_sound) {
      EXPECT_TRUE(output == c.expect) << c.what;
    } else if (c.fault != folder_template_empty && c.fault != folder_template_relative &&
               c.fault != folder_template_too_long) {
      EXPECT_EQ(problem.offset, c.offset) << c.what;
    }
  }
}

struct packing_case {
  const char* what;
  text16 text;
  folder_template_fault fault;
  size_t offset;
};

TEST(FolderTemplate, PackingTable) {
  // Packing has no environment: a template passes when a variable could still supply a full path,
  // so C%REST% may become C:\..., while two plain units before a variable, as in ab%TEMP%, are
  // refused.
  const packing_case cases[] = {
      {"the executable's folder", W16("{EXE_DIR}\\x"), folder_template_sound, 0},
      {"a variable first: known at run time", W16("%LOCALAPPDATA%\\x"), folder_template_sound, 0},
      {"a drive, then a variable", W16("C:\\%USERNAME%"), folder_template_sound, 0},
      {"a drive letter and colon, then a variable", W16("C:%REST%"), folder_template_sound, 0},
      {"a drive letter, then a variable", W16("C%REST%"), folder_template_sound, 0},
      {"a backslash, then a variable", W16("\\%REST%"), folder_template_sound, 0},
      {"a share with a variable", W16("\\\\%SERVER%\\share"), folder_template_sound, 0},
      {"a plain full path", W16("D:\\apps\\{{x}"), folder_template_sound, 0},
      {"a plain share", W16("\\\\files\\share"), folder_template_sound, 0},
      {"empty", W16(""), folder_template_empty, 0},
      {"relative", W16("unpacked\\x"), folder_template_relative, 0},
      {"relative before a variable", W16("ab%TEMP%"), folder_template_relative, 0},
      {"a colon after the executable's folder", W16("{EXE_DIR}\\a:b"),
       folder_template_bad_character, 11},
      {"a colon not second", W16("C:\\x:%TEMP%"), folder_template_bad_character, 4},
      {"a colon after a variable: known at run time", W16("%DRIVE%:\\x"), folder_template_sound, 0},
      {"a drive without a backslash before a variable", W16("C:x%TEMP%"), folder_template_relative,
       0},
      {"the current drive's root before a variable", W16("\\x%TEMP%"), folder_template_relative, 0},
      {"text before the executable's folder", W16("a{EXE_DIR}"), folder_template_late_exe_dir, 1},
      {"the executable's folder twice", W16("{EXE_DIR}{EXE_DIR}"), folder_template_late_exe_dir, 9},
      {"a wildcard", W16("%TEMP%\\*"), folder_template_bad_character, 7},
      {"a colon out of place, after %%", W16("D:\\a%%b:c"), folder_template_bad_character, 7},
      {"a percent sign that begins no name", W16("C:\\%TEMP"), folder_template_lone_percent, 3},
      {"a brace that begins no placeholder", W16("{APP_DIR}"), folder_template_lone_brace, 0},
      {"the launcher's own variable", W16("C:\\%KAPRIX_ONEFILE_PARENT%"), folder_template_own_name,
       3},
      {"too long without a variable", W16("C:\\") + text16(600, W16('a')), folder_template_too_long,
       0},
  };
  for (const packing_case& c : cases) {
    folder_template_problem problem = check_folder_template(c.text.c_str());
    EXPECT_EQ(problem.fault, c.fault) << c.what;
    // Offset is compared even on success, where it must be 0; it counts template units with %% as
    // two, so the colon in D:\a%%b:c is at 7.
    EXPECT_EQ(problem.offset, c.offset) << c.what;
  }
}

// Units beyond ASCII become '?', so expected lines stay plain ASCII.
std::string narrow(const wchar16* text) {
  std::string out;
  for (; *text != 0; text++) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

TEST(FolderTemplate, ProblemsInWords) {
  struct words_case {
    text16 text;
    std::string expect;
  } cases[] = {
      {W16("%NOPE%\\x"), "names the variable %NOPE%, which is not set"},
      {W16("tmp\\x"),
       "expands to 'tmp\\x', which is not a full path (a drive and a backslash, "
       "\\\\server\\share, or a variable or {EXE_DIR} that gives one)"},
      {W16("C:\\50%x"),
       "has a '%' at offset 5 that begins no %NAME% (write %% for a percent sign)"},
      {W16("{EXE}"), "has a '{' at offset 0 that begins neither {EXE_DIR} nor {{"},
      {W16("C:\\a|b"),
       "expands to 'C:\\a|b', which holds '|' at offset 4, which a folder's "
       "path cannot hold there"},
      {W16(""), "is empty"},
      {W16("C:\\") + text16(600, W16('a')), "expands to more than 511 characters"},
  };
  for (const words_case& c : cases) {
    wchar16 output[folder_base_capacity];
    folder_template_problem problem =
        expand_folder_template(output, c.text.c_str(), exe_dir, environment.c_str());
    // Starts empty, since the words are appended to whatever the line already holds.
    wchar16 line[2048] = {0};
    // The expansion in output is passed too, for the words that quote what the template expanded
    // to.
    append_folder_template_problem(line, 2048, problem, c.text.c_str(), output);
    EXPECT_EQ(narrow(line), c.expect);
  }
  // Packing knows no expansion: the template's own words.
  wchar16 line[2048] = {0};
  // With no expansion to quote, the relative fault is worded as what the template cannot become.
  append_folder_template_problem(line, 2048, check_folder_template(W16("ab%TEMP%")),
                                 W16("ab%TEMP%"), nullptr);
  EXPECT_EQ(narrow(line),
            "cannot expand to a full path (a drive and a backslash, \\\\server\\share, or a "
            "variable or {EXE_DIR} that gives one)");
  EXPECT_STREQ(folder_template_option(folder_template_unpack), "--unpack-dir");
  EXPECT_STREQ(folder_template_variable(folder_template_cache), "KAPRIX_ONEFILE_CACHE_DIR");
}

// A '%' counts unless doubled: each %% pair is skipped, so "50%%" names none, while a lone '%'
// still counts and keeps such templates out of the second promise.
bool names_a_variable(const text16& text) {
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == W16('%')) {
      if (i + 1 < text.size() && text[i + 1] == W16('%')) {
        i++;
      } else {
        return true;
      }
    }
  }
  return false;
}

// Random templates from the units that matter, against random environments:
// nothing is read or written out of bounds (the sanitized build), an expansion
// is a full path of allowed units, the packer never refuses what could run,
// and never lets pass what cannot run when nothing depends on a variable.
TEST(FolderTemplate, RandomTemplatesKeepThePromises) {
  // The alphabet includes a control unit, '=', '?' and an accented letter, so bad names and bad
  // characters turn up often.
  const wchar16 units[] = {W16('%'), W16('{'), W16('}'), W16('\\'), W16('/'),
                           W16(':'), W16('C'), W16('x'), W16('E'),  W16('_'),
                           W16('D'), W16('='), W16('?'), 0x01,      0x00e9};
  // Whole pieces are mixed in a third of the time, since random units alone would rarely spell a
  // placeholder or a full path.
  const text16 pieces[] = {W16("{EXE_DIR}"), W16("%V%"), W16("%W%"), W16("C:\\"), W16("\\\\")};
  // Values cover a full path, a share, a relative name, a value that looks like a template and a
  // drive without a backslash.
  const text16 values[] = {W16("C:\\v"), W16("\\\\s\\t"), W16("rel"), W16("%V%"), W16("D:")};
  // Fixed seed: the same 20000 templates on every run.
  std::mt19937 random(20261215);
  for (int round = 0; round < 20000; round++) {
    text16 text;
    // Zero to eleven picks, each a single unit or a whole piece.
    int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; i++) {
      if (random() % 3 == 0) {
        text += pieces[random() % 5];
      } else {
        text.push_back(units[random() % 15]);
      }
    }
    text16 v = W16("V=") + values[random() % 5];
    text16 w = W16("W=") + values[random() % 5];
    // Half the time W is left unset, so %W% can hit the unset fault.
    text16 env = random() % 2 ? block({v, w}) : block({v});
    // One unit more than the base's room, to hold the sentinel checked after both calls.
    wchar16 output[folder_base_capacity + 1];
    output[folder_base_capacity] = 0x7777;  // the unit past the base's room stays
    // The executable's folder is a fixed full path, so {EXE_DIR} never makes a base depend on the
    // environment.
    folder_template_problem run =
        expand_folder_template(output, text.c_str(), W16("C:\\exe dir"), env.c_str());
    // The same template checked as the packer would, without environment or executable folder.
    folder_template_problem pack = check_folder_template(text.c_str());
    ASSERT_EQ(output[folder_base_capacity], 0x7777);
    if (run.fault == folder_template_sound) {
      text16 base(output);
      ASSERT_TRUE(base.size() >= 2 && (base[1] == W16(':') || base.substr(0, 2) == W16("\\\\")))
          << narrow(text.c_str());
      ASSERT_EQ(base.find(W16('/')), text16::npos);
      // First promise: whatever expands soundly at run time was accepted when packing.
      ASSERT_EQ(pack.fault, folder_template_sound) << narrow(text.c_str());
    }
    // Second promise, for templates whose base cannot depend on the environment: accepted when
    // packing means it expands soundly.
    if (pack.fault == folder_template_sound && !names_a_variable(text)) {
      ASSERT_EQ(run.fault, folder_template_sound) << narrow(text.c_str());
    }
  }
}

}  // namespace
