// The names that are their own short form, as a table: valid 8.3 names are,
// everything a file system would give a short name of its own is not.
#include <gtest/gtest.h>

#include <string>

#include "base/system/short_name.h"

namespace {

struct short_name_case {
  const wchar16* name;
  bool own_short_form;
};

const short_name_case short_name_cases[] = {
    {W16("a"), true},
    {W16("work"), true},
    {W16("PROGRA~1"), true},
    {W16("eight888"), true},
    {W16("perf-win"), true},
    {W16("a.b"), true},
    {W16("NAME.EXT"), true},
    {W16("x_1.dl_"), true},
    {W16("!#$%&'()"), true},
    {W16("-@^_`{}~"), true},
    {W16(""), false},
    {W16("ninechars"), false},
    {W16("name.exte"), false},
    {W16("two.dots.x"), false},
    {W16(".hidden"), false},
    {W16("trail."), false},
    {W16("."), false},
    {W16(".."), false},
    {W16("with space"), false},
    {W16("plus+"), false},
    {W16("comma,"), false},
    {W16("semi;"), false},
    {W16("eq=al"), false},
    {W16("[br]"), false},
    {W16("wild*"), false},
    {W16("what?"), false},
    {W16("a\\b"), false},
    {W16("\u00e9t\u00e9"), false},
    {W16("\u65e5\u672c"), false},
};

TEST(ShortName, TableOfNames) {
  for (const short_name_case& c : short_name_cases) {
    std::u16string name(reinterpret_cast<const char16_t*>(c.name));
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    size_t length = 0;
    while (c.name[length] != 0) {
      length++;
    }
    EXPECT_EQ(name_is_own_short_form(c.name, length), c.own_short_form);
  }
}

TEST(ShortName, OnlyTheGivenLengthCounts) {
  // Names are read in place inside a longer path: the units after length are
  // the rest of the path, not part of the name.
  const wchar16 path[] = W16("work\\with space");
  EXPECT_TRUE(name_is_own_short_form(path, 4));
  EXPECT_FALSE(name_is_own_short_form(path + 5, 10));
  const wchar16 dotted[] = W16("abc.de.f");
  EXPECT_TRUE(name_is_own_short_form(dotted, 6));
  EXPECT_FALSE(name_is_own_short_form(dotted, 8));
}

}  // namespace
