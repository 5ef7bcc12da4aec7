// Recognising the names a target spec gives its folders, as a table: what a run
// of the launcher names its folder is recognised, near misses are not.
#include <gtest/gtest.h>

#include <string>

#include "unpack/spec_name.h"

namespace {

typedef std::basic_string<wchar16> text16;

const wchar16 run_folder[] = W16("onefile_{PID}_{TIME}");

struct name_case {
  const wchar16* name;
  bool fits;
};

const name_case run_folder_cases[] = {
    {W16("onefile_1_2"), true},
    {W16("onefile_4294967295_134417279621633156"), true},
    {W16("onefile_0012_0"), true},
    {W16("onefile__2"), false},
    {W16("onefile_1_"), false},
    {W16("onefile_1"), false},
    {W16("onefile_12"), false},
    {W16("onefile_1_2x"), false},
    {W16("onefile_1_2_3"), false},
    {W16("onefile_1_2.lock"), false},
    {W16("onefile_a_2"), false},
    {W16("onefile_-1_2"), false},
    {W16("onefile_+1_2"), false},
    {W16("onefile_ 1_2"), false},
    {W16("Onefile_1_2"), false},
    {W16("ONEFILE_1_2"), false},
    {W16("onefile-1-2"), false},
    {W16("xonefile_1_2"), false},
    {W16("onefile_\x0661_2"), false},  // an Arabic-Indic digit is no digit here
    {W16(""), false},
};

TEST(SpecName, RunFolderNames) {
  for (const name_case& c : run_folder_cases) {
    text16 name(c.name);
    EXPECT_EQ(name_fits_spec_component(name.c_str(), name.size(), run_folder), c.fits)
        << std::string(name.begin(), name.end());
  }
}

// Only the given length counts: a lock file's name is its folder's name and a
// suffix, and the folder's part is what is checked.
TEST(SpecName, OnlyTheGivenLengthIsCompared) {
  text16 lock(W16("onefile_1_2.lock"));
  EXPECT_TRUE(name_fits_spec_component(lock.c_str(), 11, run_folder));
  EXPECT_FALSE(name_fits_spec_component(lock.c_str(), 10, run_folder));
  EXPECT_FALSE(name_fits_spec_component(lock.c_str(), 12, run_folder));
  EXPECT_FALSE(name_fits_spec_component(lock.c_str(), 0, run_folder));
}

// Names made of anything but the run's own numbers are never a run's folder:
// another program, another user or another version may stand behind them.
TEST(SpecName, OtherPlaceholdersAndPlainText) {
  struct component_case {
    const wchar16* component;
    const wchar16* name;
    bool fits;
  } cases[] = {
      {W16("{PRODUCT}_{PID}"), W16("Orvantis_12"), false},
      {W16("{PID"), W16("12"), false},
      {W16("{pid}"), W16("12"), false},
      {W16("{TIME}"), W16("134417279621633156"), true},
      {W16("cache"), W16("cache"), true},
      {W16("cache"), W16("cache2"), false},
      {W16("cache"), W16("cach"), false},
      {W16(""), W16(""), true},
  };
  for (const component_case& c : cases) {
    text16 name(c.name);
    EXPECT_EQ(name_fits_spec_component(name.c_str(), name.size(), c.component), c.fits)
        << std::string(name.begin(), name.end());
  }
}

TEST(SpecName, LiteralPrefix) {
  EXPECT_EQ(spec_component_literal_prefix(run_folder), 8u);
  EXPECT_EQ(spec_component_literal_prefix(W16("{PID}")), 0u);
  EXPECT_EQ(spec_component_literal_prefix(W16("cache")), 5u);
  EXPECT_EQ(spec_component_literal_prefix(W16("")), 0u);
}

}  // namespace
