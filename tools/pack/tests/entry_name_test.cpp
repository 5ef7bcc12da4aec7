// Name rules: what becomes a payload name, and what is refused and why.
#include "tools/pack/write/entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pairs a path as the caller writes it, with "/" between components, and the UTF-16 name it must
// become, with backslashes between them.
struct accepted_case {
  const char* path;
  std::u16string name;
};

// Every path here is converted with "/" as the only separator. ASCII stays one unit per byte, the
// two-byte "é" becomes one unit, and the four-byte character becomes two units, so the expected
// names can differ in length from the inputs.
TEST(EntryName, AcceptedNamesBecomeBackslashUtf16) {
  const accepted_case cases[] = {
      {"main.dll", u"main.dll"},
      {"a/b/c/d.pyd", u"a\\b\\c\\d.pyd"},
      {"lib/Qt6Core.dll", u"lib\\Qt6Core.dll"},
      {"x", u"x"},
      {".hidden", u".hidden"},
      {"a..b", u"a..b"},
      {"COM10", u"COM10"},  // only COM0..COM9 are devices
      {"données/é.txt", u"donn\u00e9es\\\u00e9.txt"},
      {"\xF0\x9F\x98\x80.txt", u"\U0001F600.txt"},  // surrogate pair
      {"with space/a b", u"with space\\a b"},
  };
  for (const accepted_case& c : cases) {
    std::u16string name;
    std::string error;
    // Streaming the error into the failure output shows why a path that should pass was refused.
    EXPECT_TRUE(entry_name_from_text(c.path, "/", &name, &error)) << c.path << ": " << error;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

// The path is a std::string so the case with an embedded NUL keeps all three of its bytes; a const
// char* would end at the NUL.
struct refused_case {
  std::string path;
  const char* why;  // expected part of the message
};

// Each refused path must fail with a message containing the listed fragment. Several reasons name
// the offending code point as U+XXXX, and the last case is a single component of 1024 units.
TEST(EntryName, RefusedNamesSayWhichAndWhy) {
  const refused_case cases[] = {
      {"", "empty name"},
      {"/abs/x.dll", "begins with a separator"},
      {"a//b", "empty component"},
      {"a/", "empty component"},
      {"./a", "\".\" component"},
      {"a/../b", "\"..\" component"},
      {"..", "\"..\" component"},
      {"C:/x.dll", "colon"},
      {"a:b", "colon"},
      {"file.txt:stream", "colon"},
      {std::string("a\0b", 3), "NUL"},
      {"bad\xFFname", "not valid UTF-8"},
      {"\xC0\xAF", "not valid UTF-8"},       // overlong '/'
      {"\xED\xA0\x80x", "not valid UTF-8"},  // encoded surrogate
      {"\xE2\x82", "not valid UTF-8"},       // cut short
      {"a\\b", "backslash inside a component"},
      {"what?.txt", "U+003F"},
      {"star*", "U+002A"},
      {"a<b", "U+003C"},
      {"pipe|", "U+007C"},
      {"quote\"", "U+0022"},
      {"tab\there", "U+0009"},
      {"dir./x", "ends in a dot or a space"},
      {"x/name ", "ends in a dot or a space"},
      {"CON", "reserved device name"},
      {"sub/nul.txt", "reserved device name"},
      {"Aux", "reserved device name"},
      {"lpt1.log", "reserved device name"},
      {"COM9", "reserved device name"},
      {"com\xC2\xB9", "reserved device name"},  // superscript one
      {"CONOUT$", "reserved device name"},
      {"con .txt", "reserved device name"},
      {"con.d/file", "reserved device name"},  // the stem before the first dot decides
      {std::string(1024, 'a'), "1024 UTF-16 units"},
  };
  for (const refused_case& c : cases) {
    // Seeded with a sentinel so the last check can see that a refusal writes nothing to the
    // output.
    std::u16string name = u"unchanged";
    std::string error;
    EXPECT_FALSE(entry_name_from_text(c.path, "/", &name, &error)) << c.path;
    // Only a fragment is matched, so the message may carry the quoted path and other detail around
    // the reason.
    EXPECT_NE(error.find(c.why), std::string::npos) << "for " << c.path << " got: " << error;
    EXPECT_EQ(name, u"unchanged") << "a refused name must leave the output alone";
  }
}

// Five components of 200, 200, 200, 200 and 219 letters with four separators make 1019 + 4 = 1023
// units, the longest name taken. One more letter makes 1024, which is refused.
TEST(EntryName, LengthLimitCountsUtf16UnitsWithSeparators) {
  std::u16string name;
  std::string error;
  // 1023 units exactly: 4 components of 200 and one of 219, plus 4 separators.
  const std::string exact = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                            std::string(200, 'c') + "/" + std::string(200, 'd') + "/" +
                            std::string(219, 'e');
  ASSERT_TRUE(entry_name_from_text(exact, "/", &name, &error)) << error;
  EXPECT_EQ(name.size(), 1023u);
  EXPECT_FALSE(entry_name_from_text(exact + "f", "/", &name, &error));

  // Four-byte UTF-8 characters count as two units each: 511 of them plus
  // one ASCII letter is 1023 units; 512 is 1024.
  std::string emoji;
  // 511 four-byte characters give 1022 UTF-16 units from 2044 bytes, so the limit measures units,
  // not bytes.
  for (int i = 0; i < 511; ++i) emoji += "\xF0\x9F\x98\x80";
  ASSERT_TRUE(entry_name_from_text(emoji + "x", "/", &name, &error)) << error;
  EXPECT_EQ(name.size(), 1023u);
  // A 512th such character in place of the letter makes 1024 units, one past the limit.
  EXPECT_FALSE(entry_name_from_text(emoji + "\xF0\x9F\x98\x80", "/", &name, &error));
  EXPECT_NE(error.find("1024 UTF-16 units"), std::string::npos) << error;
}

TEST(EntryName, SeparatorsAreTheCallersChoice) {
  std::u16string name;
  std::string error;
  // With both "/" and backslash passed as separators, a backslash splits components instead of
  // being refused as "backslash inside a component", and a leading one counts as beginning with a
  // separator.
  ASSERT_TRUE(entry_name_from_text("a\\b/c", "/\\", &name, &error)) << error;
  EXPECT_EQ(name, u"a\\b\\c");
  EXPECT_FALSE(entry_name_from_text("\\abs", "/\\", &name, &error));
  EXPECT_NE(error.find("begins with a separator"), std::string::npos);
}

TEST(EntryName, FoldKeyFoldsAsciiOnly) {
  // ASCII letters fold, so these two names share a key. "É" and "é" are left as they are and keep
  // distinct keys.
  EXPECT_EQ(entry_name_fold_key(u"Lib\\Main.DLL"), entry_name_fold_key(u"lib\\main.dll"));
  EXPECT_NE(entry_name_fold_key(u"\u00c9"), entry_name_fold_key(u"\u00e9"));
}

TEST(EntryName, Utf8OutputReplacesLoneSurrogates) {
  EXPECT_EQ(entry_name_to_utf8(u"a\\\u00e9"), "a\\\xC3\xA9");
  EXPECT_EQ(entry_name_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // 0xD800 is a high surrogate with no low one after it. It comes out as U+FFFD, the three bytes
  // EF BF BD, between its untouched neighbours.
  const std::u16string lone = {u'a', static_cast<char16_t>(0xD800), u'b'};
  EXPECT_EQ(entry_name_to_utf8(lone),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(EntryName, MessagesEscapeUnprintableBytes) {
  // 0xFF, a line feed and the double quote each become \xHH inside the added quotes, while the
  // well-formed two-byte sequence for "é" passes through unescaped.
  EXPECT_EQ(quoted_for_message("a\xFF\n\"b"), "\"a\\xFF\\x0A\\x22b\"");
  EXPECT_EQ(quoted_for_message("\xC3\xA9"), "\"\xC3\xA9\"");
}

}  // namespace
