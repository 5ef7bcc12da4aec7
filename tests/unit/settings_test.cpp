// The settings record check against records spelled out byte by byte: a sound
// record is taken whole, and every way a record can be wrong refuses it.
#include <string.h>

#include <string>
#include <vector>

#include "payload/settings.h"
#include "tests/unit/stop_seam.h"

namespace {

typedef std::vector<unsigned char> bytes;

// Writes the low byte first, so 0x0102 goes out as 02 01.
void put_u16(bytes* out, unsigned value) {
  out->push_back(static_cast<unsigned char>(value & 0xFF));
  out->push_back(static_cast<unsigned char>(value >> 8));
}

// Each unit takes two bytes, and the closing zero unit is written even for an empty text.
void put_text(bytes* out, const std::u16string& text) {
  for (char16_t unit : text) put_u16(out, unit);
  put_u16(out, 0);
}

struct record_parts {
  std::string magic = "KXS1";
  unsigned mode = 1;
  unsigned reserved_after_mode = 0;
  unsigned reserved_after_lengths = 0;
  std::u16string company = u"Acme Tools";
  std::u16string product = u"Hello App";
  std::u16string version = u"2.1.0.7";
  // Lengths as written; -1 takes the text's own.
  int company_length = -1;
  int product_length = -1;
  int version_length = -1;
};

// Lays the record out as the parser reads it: four magic bytes, then eight little-endian 16-bit
// words (mode, a reserved word, the three text lengths, another reserved word), 16 bytes in all,
// then the three texts, each followed by its zero unit.
bytes record(const record_parts& parts) {
  bytes out(parts.magic.begin(), parts.magic.end());
  put_u16(&out, parts.mode);
  put_u16(&out, parts.reserved_after_mode);
  auto length = [](int given, const std::u16string& text) {
    return given >= 0 ? static_cast<unsigned>(given) : static_cast<unsigned>(text.size());
  };
  put_u16(&out, length(parts.company_length, parts.company));
  put_u16(&out, length(parts.product_length, parts.product));
  put_u16(&out, length(parts.version_length, parts.version));
  put_u16(&out, parts.reserved_after_lengths);
  put_text(&out, parts.company);
  put_text(&out, parts.product);
  put_text(&out, parts.version);
  return out;
}

// Copies units up to the first zero, so a text cut short in the settings compares unequal.
std::u16string text(const wchar16* units) {
  std::u16string out;
  for (; *units != 0; units++) out.push_back(static_cast<char16_t>(*units));
  return out;
}

TEST(SettingsRecord, SoundRecordIsTakenWhole) {
  const bytes good = record(record_parts());
  // 16 header bytes, plus two bytes for each of the 26 text units and the 3 zero units: 16 + 58 =
  // 74.
  ASSERT_EQ(good.size(), 16u + 2 * (10 + 9 + 7 + 3));
  launcher_settings settings;
  ASSERT_TRUE(settings_parse(good.data(), good.size(), &settings));
  EXPECT_EQ(text(settings.company_name), u"Acme Tools");
  EXPECT_EQ(text(settings.product_name), u"Hello App");
  EXPECT_EQ(text(settings.product_version), u"2.1.0.7");
  EXPECT_EQ(settings.mode, 1);
}

TEST(SettingsRecord, LongestTextsAndTempModeAreTaken) {
  record_parts parts;
  parts.mode = 0;
  parts.company = std::u16string(127, u'c');
  parts.product = std::u16string(127, u'\u00e9');  // non-ASCII units as they are
  parts.version = std::u16string(1, u'1');
  const bytes good = record(parts);
  launcher_settings settings;
  ASSERT_TRUE(settings_parse(good.data(), good.size(), &settings));
  EXPECT_EQ(text(settings.company_name), parts.company);
  EXPECT_EQ(text(settings.product_name), parts.product);
  // With 127 units at indexes 0 to 126, the zero unit lands at index 127.
  EXPECT_EQ(settings.company_name[127], 0);
  EXPECT_EQ(settings.mode, 0);
}

TEST(SettingsRecord, UnsoundRecordsAreRefused) {
  struct refused {
    const char* why;
    record_parts parts;
  };
  std::vector<refused> cases;
  // Each change is a captureless lambda, which converts to the plain function pointer this takes.
  auto add = [&](const char* why, void (*change)(record_parts*)) {
    record_parts parts;
    change(&parts);
    cases.push_back({why, parts});
  };
  add("other magic", [](record_parts* p) { p->magic = "KXS2"; });
  add("unknown mode", [](record_parts* p) { p->mode = 2; });
  add("word after the mode not zero", [](record_parts* p) { p->reserved_after_mode = 1; });
  add("word after the lengths not zero", [](record_parts* p) { p->reserved_after_lengths = 1; });
  add("empty company name", [](record_parts* p) { p->company = u""; });
  add("empty version", [](record_parts* p) { p->version = u""; });
  // 128 units is one more than the longest text taken in the test above.
  add("text of 128 units", [](record_parts* p) { p->product = std::u16string(128, u'p'); });
  add("zero unit inside a text",
      [](record_parts* p) { p->company = std::u16string(u"Ac\0me", 5); });
  // The sum of the lengths still fits the size, but the company name's last unit
  // stands where its zero unit should.
  add("length one short", [](record_parts* p) {
    // 9 + 9 + 8 = 26 is the same total as 10 + 9 + 7, so the size still agrees. Unit 9 of "Acme
    // Tools" is 's', not zero.
    p->company_length = 9;
    p->version_length = 8;
  });
  // The lengths now call for 16 + 2·(10+9+8+3) = 76 bytes, but the record holds 74.
  add("length one long", [](record_parts* p) { p->version_length = 8; });

  for (const refused& c : cases) {
    const bytes bad = record(c.parts);
    launcher_settings settings;
    EXPECT_FALSE(settings_parse(bad.data(), bad.size(), &settings)) << c.why;
  }

  // Cut short or with bytes behind it; nothing at all.
  const bytes good = record(record_parts());
  launcher_settings settings;
  // 4 stops inside the magic, 15 inside the header, 16 is the header alone, and size − 1 drops the
  // last byte of the final zero unit.
  for (size_t size : {size_t{0}, size_t{4}, size_t{15}, size_t{16}, good.size() - 1}) {
    EXPECT_FALSE(settings_parse(good.data(), size, &settings)) << "size " << size;
  }
  bytes longer = good;
  longer.push_back(0);
  longer.push_back(0);
  // Even zero bytes after the last text refuse the record, so its size must match exactly.
  EXPECT_FALSE(settings_parse(longer.data(), longer.size(), &settings)) << "two bytes more";
  EXPECT_FALSE(settings_parse(nullptr, 0, &settings));
}

}  // namespace
