// The settings record check against records spelled out byte by byte: a sound
// record is taken whole, and every way a record can be wrong refuses it.
#include <string.h>

#include <string>
#include <vector>

#include "payload/resources/settings.h"
#include "tests/unit/stop_seam.h"

namespace {

typedef std::vector<unsigned char> bytes;

// Writes the value's low byte first, then the next byte, so only the low 16 bits reach the record;
// 0x10001 would be written as 1.
void put_u16(bytes* out, unsigned value) {
  out->push_back(static_cast<unsigned char>(value & 0xFF));
  out->push_back(static_cast<unsigned char>(value >> 8));
}

// A text's zero unit is written here, while every length written before a text counts only the
// text's own units: "abc" takes 8 bytes, 6 for its units and 2 for the zero unit.
void put_text(bytes* out, const std::u16string& text) {
  for (char16_t unit : text) put_u16(out, unit);
  put_u16(out, 0);
}

// The defaults describe a record the parser takes whole; each refused case below changes one or
// two parts of it.
struct record_parts {
  std::string magic = "KXS2";
  unsigned mode = 1;
  unsigned entry_kind = 0;
  unsigned flags_low = 0;
  unsigned flags_high = 0;
  unsigned working_folder = 0;
  std::u16string company = u"Acme Tools";
  std::u16string product = u"Hello App";
  std::u16string version = u"2.1.0.7";
  // Lengths as written; -1 takes the text's own.
  int company_length = -1;
  int product_length = -1;
  int version_length = -1;
  std::vector<std::u16string> arguments;
  // The argument count as written; -1 takes the number of arguments.
  int argument_count = -1;
  // An argument's length as written: index and value; -1 for none.
  int argument_with_length = -1;
  // Used only for the argument at index argument_with_length; every other argument's length is its
  // own size.
  unsigned argument_length = 0;
  // Optional fields after the variables: tag and text; a length of -1 takes the
  // text's own.
  struct field {
    unsigned tag;
    std::u16string text;
    int length;
  };
  // Written in the vector's order with nothing sorted or merged, so a case can put a tag twice or
  // out of order.
  std::vector<field> fields;
  std::vector<std::u16string> variables;
  // The variable count as written; -1 takes the number of variables.
  int variable_count = -1;
};

// Builds a record in the order the parser reads it: four magic bytes, ten 16-bit header values (24
// bytes in all), then the company, product and version texts, each argument and each variable as a
// length plus text, and each field as tag, length and text. Lengths and counts follow the parts
// unless a case overrides them, so the header can be made to disagree with the body.
bytes record(const record_parts& parts) {
  bytes out(parts.magic.begin(), parts.magic.end());
  put_u16(&out, parts.mode);
  put_u16(&out, parts.entry_kind);
  // A given value of zero or more is written as it stands, even where it contradicts the text that
  // follows.
  auto length = [](int given, const std::u16string& text) {
    return given >= 0 ? static_cast<unsigned>(given) : static_cast<unsigned>(text.size());
  };
  put_u16(&out, length(parts.company_length, parts.company));
  put_u16(&out, length(parts.product_length, parts.product));
  put_u16(&out, length(parts.version_length, parts.version));
  put_u16(&out, parts.argument_count >= 0 ? static_cast<unsigned>(parts.argument_count)
                                          : static_cast<unsigned>(parts.arguments.size()));
  put_u16(&out, parts.flags_low);
  put_u16(&out, parts.flags_high);
  put_u16(&out, parts.variable_count >= 0 ? static_cast<unsigned>(parts.variable_count)
                                          : static_cast<unsigned>(parts.variables.size()));
  put_u16(&out, parts.working_folder);
  put_text(&out, parts.company);
  put_text(&out, parts.product);
  put_text(&out, parts.version);
  // The length goes before each argument and excludes its zero unit, as put_text's texts do.
  for (size_t i = 0; i < parts.arguments.size(); i++) {
    put_u16(&out, static_cast<int>(i) == parts.argument_with_length
                      ? parts.argument_length
                      : static_cast<unsigned>(parts.arguments[i].size()));
    put_text(&out, parts.arguments[i]);
  }
  for (const std::u16string& variable : parts.variables) {
    put_u16(&out, static_cast<unsigned>(variable.size()));
    put_text(&out, variable);
  }
  for (const record_parts::field& f : parts.fields) {
    put_u16(&out, f.tag);
    put_u16(&out,
            f.length >= 0 ? static_cast<unsigned>(f.length) : static_cast<unsigned>(f.text.size()));
    put_text(&out, f.text);
  }
  return out;
}

// Copies units up to the first zero unit, so it relies on the parsed arrays having one; the checks
// on index 127 and 32766 below show where it lies.
std::u16string text(const wchar16* units) {
  std::u16string out;
  for (; *units != 0; units++) out.push_back(static_cast<char16_t>(*units));
  return out;
}

TEST(SettingsRecord, SoundRecordIsTakenWhole) {
  const bytes good = record(record_parts());
  // 24 header bytes, plus 10 + 9 + 7 text units and 3 zero units at 2 bytes each: 82 bytes.
  ASSERT_EQ(good.size(), 24u + 2 * (10 + 9 + 7 + 3));
  // Static keeps the settings out of the test's stack frame; the arguments array alone reaches
  // index 32766 below, so it holds at least 32767 units.
  static launcher_settings settings;
  ASSERT_TRUE(settings_parse(good.data(), good.size(), &settings));
  EXPECT_EQ(text(settings.company_name), u"Acme Tools");
  EXPECT_EQ(text(settings.product_name), u"Hello App");
  EXPECT_EQ(text(settings.product_version), u"2.1.0.7");
  EXPECT_EQ(settings.mode, 1);
  EXPECT_EQ(settings.entry_kind, 0);
  EXPECT_EQ(settings.flags, 0u);
  EXPECT_EQ(settings.argument_count, 0);
  // A record from before the folder templates: the default bases.
  EXPECT_EQ(settings.unpack_dir[0], 0);
  EXPECT_EQ(settings.cache_dir[0], 0);
  // A record from before there were stored variables: none, the caller's folder.
  EXPECT_EQ(settings.variable_count, 0);
  EXPECT_EQ(settings.working_folder, settings_working_folder_caller);
}

TEST(SettingsRecord, FolderTemplatesAreTaken) {
  struct taken {
    const char* what;
    std::vector<record_parts::field> fields;
    std::u16string unpack_dir;
    std::u16string cache_dir;
  } cases[] = {
      {"both",
       {{1, u"{EXE_DIR}\\run", -1}, {2, u"%APPDATA%\\\u00e9", -1}},
       u"{EXE_DIR}\\run",
       u"%APPDATA%\\\u00e9"},
      {"the unpack folder alone", {{1, u"D:\\x", -1}}, u"D:\\x", u""},
      {"the cache folder alone", {{2, u"D:\\c", -1}}, u"", u"D:\\c"},
      {"the longest", {{1, std::u16string(511, u'a'), -1}}, std::u16string(511, u'a'), u""},
  };
  // Each case starts from the default record with only its fields replaced.
  for (const taken& c : cases) {
    record_parts parts;
    parts.fields = c.fields;
    const bytes good = record(parts);
    static launcher_settings settings;
    ASSERT_TRUE(settings_parse(good.data(), good.size(), &settings)) << c.what;
    EXPECT_EQ(text(settings.unpack_dir), c.unpack_dir) << c.what;
    EXPECT_EQ(text(settings.cache_dir), c.cache_dir) << c.what;
  }
}

TEST(SettingsRecord, StoredVariablesAndWorkingFolderAreTaken) {
  static launcher_settings settings;
  // 255 variables of 127 units and a 256th that fills the room to its last unit.
  std::vector<std::u16string> most(255, u"V=" + std::u16string(125, u'v'));
  // Worked numbers: 255 × (127 + 1) = 32640 units; the last is "B=" plus 32767 − 32640 − 3 = 124
  // units, 126 in all, 127 with its zero unit, ending on unit 32767.
  most.push_back(u"B=" + std::u16string(32767 - 255 * 128 - 3, u'b'));
  const struct {
    const char* what;
    unsigned entry_kind;
    std::vector<std::u16string> arguments;
    std::vector<std::u16string> variables;
    unsigned working_folder;
  } cases[] = {
      {"a library's, in the application's folder",
       0,
       {},
       {u"PYTHONHOME={APP_DIR}\\py", u"GONE=", u"\u00e9=a=b"},
       settings_working_folder_app},
      {"after a program's arguments, in the executable's folder",
       1,
       {u"x", u""},
       {u"A=1"},
       settings_working_folder_exe},
      {"256 variables that fill the room", 0, {}, most, settings_working_folder_caller},
  };
  for (const auto& c : cases) {
    record_parts parts;
    parts.entry_kind = c.entry_kind;
    parts.arguments = c.arguments;
    parts.variables = c.variables;
    parts.working_folder = c.working_folder;
    const bytes good = record(parts);
    ASSERT_TRUE(settings_parse(good.data(), good.size(), &settings)) << c.what;
    EXPECT_EQ(settings.working_folder, c.working_folder) << c.what;
    ASSERT_EQ(settings.variable_count, c.variables.size()) << c.what;
    std::u16string all;
    // Expected layout: the variables back to back, each with its zero unit and without the length
    // put before it in the record.
    for (const std::u16string& v : parts.variables) all += v + u'\0';
    EXPECT_EQ(std::u16string(settings.variables, settings.variables + all.size()), all) << c.what;
    EXPECT_EQ(settings.argument_count, c.arguments.size()) << c.what;
  }
}

TEST(SettingsRecord, ProgramEntryWithArgumentsAndFlagsIsTaken) {
  record_parts parts;
  parts.entry_kind = 1;
  parts.flags_low = 1;
  parts.arguments = {u"{APP_DIR}\\app.js", u"", u"\u00e9 \"q\""};
  const bytes good = record(parts);
  static launcher_settings settings;
  ASSERT_TRUE(settings_parse(good.data(), good.size(), &settings));
  EXPECT_EQ(settings.entry_kind, 1);
  EXPECT_EQ(settings.flags, 1u);
  ASSERT_EQ(settings.argument_count, 3);
  // 24 units: 16 + 1 for the first argument, 0 + 1 for the empty one, 5 + 1 for the last.
  EXPECT_EQ(std::u16string(settings.arguments, settings.arguments + 24),
            std::u16string(u"{APP_DIR}\\app.js\0\0\u00e9 \"q\"\0", 24));

  // The most a command line can hold: 255 arguments of 127 units, and a 256th
  // that fills the room to its last unit.
  record_parts most;
  most.entry_kind = 1;
  most.arguments.assign(255, std::u16string(127, u'a'));
  // 32640 units for the first 255 with their zero units, 126 + 1 for this one: 32767, so its zero
  // unit sits at index 32766 and its last 'b' at 32765.
  most.arguments.push_back(std::u16string(32767 - 255 * 128 - 1, u'b'));
  const bytes full = record(most);
  ASSERT_TRUE(settings_parse(full.data(), full.size(), &settings));
  EXPECT_EQ(settings.argument_count, 256);
  EXPECT_EQ(settings.arguments[32766], 0);
  EXPECT_EQ(settings.arguments[32765], u'b');
}

TEST(SettingsRecord, StableFolderInCacheModeIsTaken) {
  record_parts parts;
  // The value 2 among these flags is taken here with mode 1 but refused below with mode 0.
  parts.flags_low = 3;
  const bytes good = record(parts);
  static launcher_settings settings;
  ASSERT_TRUE(settings_parse(good.data(), good.size(), &settings));
  EXPECT_EQ(settings.mode, 1);
  EXPECT_EQ(settings.flags, 3u);
}

TEST(SettingsRecord, LongestTextsAndTempModeAreTaken) {
  record_parts parts;
  parts.mode = 0;
  parts.company = std::u16string(127, u'c');
  parts.product = std::u16string(127, u'\u00e9');  // non-ASCII units as they are
  parts.version = std::u16string(1, u'1');
  const bytes good = record(parts);
  static launcher_settings settings;
  ASSERT_TRUE(settings_parse(good.data(), good.size(), &settings));
  EXPECT_EQ(text(settings.company_name), parts.company);
  EXPECT_EQ(text(settings.product_name), parts.product);
  // 127 units fill indexes 0 to 126, leaving 127 for the zero unit; 128 units are refused below.
  EXPECT_EQ(settings.company_name[127], 0);
  EXPECT_EQ(settings.mode, 0);
}

TEST(SettingsRecord, UnsoundRecordsAreRefused) {
  struct refused {
    const char* why;
    record_parts parts;
  };
  std::vector<refused> cases;
  // The captureless lambdas passed in convert to this function pointer; each case is the default
  // record with that one change.
  auto add = [&](const char* why, void (*change)(record_parts*)) {
    record_parts parts;
    change(&parts);
    cases.push_back({why, parts});
  };
  add("older magic", [](record_parts* p) { p->magic = "KXS1"; });
  add("unknown mode", [](record_parts* p) { p->mode = 2; });
  add("unknown entry kind", [](record_parts* p) { p->entry_kind = 2; });
  add("unknown flag", [](record_parts* p) { p->flags_low = 4; });
  add("the stable folder in temp mode", [](record_parts* p) {
    p->mode = 0;
    p->flags_low = 2;
  });
  add("unknown high flag", [](record_parts* p) { p->flags_high = 0x8000; });
  add("unknown working folder", [](record_parts* p) { p->working_folder = 3; });
  // One more than the 256 variables taken above.
  add("257 variables", [](record_parts* p) { p->variables.assign(257, u"A=1"); });
  add("variables above the room of a variable",
      [](record_parts* p) { p->variables.assign(2, u"A=" + std::u16string(16381, u'a')); });
  add("variable count above the variables there", [](record_parts* p) {
    p->variables = {u"A=1"};
    p->variable_count = 2;
  });
  add("variable without its \"=\"", [](record_parts* p) { p->variables = {u"A"}; });
  add("variable without a name", [](record_parts* p) { p->variables = {u"=1"}; });
  add("empty variable", [](record_parts* p) { p->variables = {u""}; });
  add("arguments for a library", [](record_parts* p) { p->arguments = {u"x"}; });
  add("257 arguments", [](record_parts* p) {
    p->entry_kind = 1;
    p->arguments.assign(257, u"a");
  });
  add("arguments above the room of a command line", [](record_parts* p) {
    p->entry_kind = 1;
    // Likewise 2 × (16383 + 1) = 32768 units against the 32767 that 256 arguments fill above.
    p->arguments.assign(2, std::u16string(16383, u'a'));
  });
  add("count above the arguments there", [](record_parts* p) {
    p->entry_kind = 1;
    p->arguments = {u"a"};
    p->argument_count = 2;
  });
  add("count below the arguments there", [](record_parts* p) {
    p->entry_kind = 1;
    p->arguments = {u"a", u"b"};
    p->argument_count = 1;
  });
  add("argument length past the end", [](record_parts* p) {
    p->entry_kind = 1;
    p->arguments = {u"abc"};
    p->argument_with_length = 0;
    p->argument_length = 4;
  });
  add("argument length one short", [](record_parts* p) {
    p->entry_kind = 1;
    p->arguments = {u"abc", u"d"};
    p->argument_with_length = 0;
    p->argument_length = 2;
  });
  add("zero unit inside an argument", [](record_parts* p) {
    p->entry_kind = 1;
    p->arguments = {std::u16string(u"a\0b", 3)};
  });
  add("empty company name", [](record_parts* p) { p->company = u""; });
  add("empty version", [](record_parts* p) { p->version = u""; });
  add("text of 128 units", [](record_parts* p) { p->product = std::u16string(128, u'p'); });
  add("zero unit inside a text",
      [](record_parts* p) { p->company = std::u16string(u"Ac\0me", 5); });
  // The sum of the lengths still fits the size, but the company name's last unit
  // stands where its zero unit should.
  add("length one short", [](record_parts* p) {
    // Lengths 9 + 9 + 8 still total the 26 text units written, so only the zero-unit check can
    // catch it.
    p->company_length = 9;
    p->version_length = 8;
  });
  // The header promises one more version unit than the body holds, so the version's zero unit is
  // read as text and the record ends where a zero unit should be.
  add("length one long", [](record_parts* p) { p->version_length = 8; });
  // The cases above take tags 1 and 2 only: 1 fills unpack_dir, 2 fills cache_dir, and tags 0 and
  // 3 are refused here.
  add("unknown field", [](record_parts* p) { p->fields = {{3, u"x", -1}}; });
  add("field tag 0", [](record_parts* p) { p->fields = {{0, u"x", -1}}; });
  add("a field twice", [](record_parts* p) { p->fields = {{1, u"x", -1}, {1, u"y", -1}}; });
  add("fields out of order", [](record_parts* p) { p->fields = {{2, u"x", -1}, {1, u"y", -1}}; });
  add("empty field", [](record_parts* p) { p->fields = {{1, u"", -1}}; });
  // The unpack folder case above shows 511 units is the longest taken.
  add("field of 512 units", [](record_parts* p) {
    p->fields = {{1, std::u16string(512, u'a'), -1}};
  });
  add("zero unit inside a field", [](record_parts* p) {
    p->fields = {{1, std::u16string(u"C:\0x", 4), -1}};
  });
  // Field length 4 for "abc" reads the zero unit as text and then finds the record ended.
  add("field length past the end", [](record_parts* p) { p->fields = {{1, u"abc", 4}}; });
  add("field length one short", [](record_parts* p) { p->fields = {{1, u"abc", 2}}; });

  static launcher_settings settings;
  for (const refused& c : cases) {
    const bytes bad = record(c.parts);
    EXPECT_FALSE(settings_parse(bad.data(), bad.size(), &settings)) << c.why;
  }

  // Cut short or with bytes behind it; nothing at all.
  const bytes good = record(record_parts());
  // Sizes: nothing, the magic alone, one byte short of the 24-byte header, the header with no
  // texts, and the whole record but its last byte.
  for (size_t size : {size_t{0}, size_t{4}, size_t{23}, size_t{24}, good.size() - 1}) {
    EXPECT_FALSE(settings_parse(good.data(), size, &settings)) << "size " << size;
  }
  // Two extra bytes after a sound record refuse it too, so the record has to end exactly where its
  // last text does.
  bytes longer = good;
  longer.push_back(0);
  longer.push_back(0);
  EXPECT_FALSE(settings_parse(longer.data(), longer.size(), &settings)) << "two bytes more";
  EXPECT_FALSE(settings_parse(nullptr, 0, &settings));
}

}  // namespace
