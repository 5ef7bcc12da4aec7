// Reading the settings record of the own image (tests/unit/windows/settings_record.rc):
// its texts, mode, entry kind, flags, stored arguments, variables, working
// folder and folder templates replace the built-in ones, and the target spec
// then expands {COMPANY}, {PRODUCT} and {VERSION} to them.
#include <string.h>

#include <string>

#include "base/startup.h"
#include "payload/resources/settings.h"
#include "tests/unit/stop_seam.h"
#include "unpack/target_spec.h"

namespace {

TEST(SettingsLoad, RecordInTheImageReplacesTheBuiltInValues) {
  const wchar16* saved_company = company_name;
  const wchar16* saved_product = product_name;
  const wchar16* saved_version = product_version;
  const launch_mode saved_mode = launcher_mode;
  EXPECT_STREQ(company_name, L"Tarvolin");
  EXPECT_EQ(launcher_mode, launch_mode_temp);

  settings_load();
  EXPECT_STREQ(company_name, L"Unit Test Co");
  EXPECT_STREQ(product_name, L"Probe App");
  EXPECT_STREQ(product_version, L"4.3.2.1");
  EXPECT_EQ(launcher_mode, launch_mode_cache);
  EXPECT_EQ(launcher_entry, entry_kind_program);
  EXPECT_EQ(launcher_flags, 1u);
  ASSERT_EQ(stored_argument_count, 2u);
  EXPECT_STREQ(stored_arguments, L"{APP_DIR}\\x");
  EXPECT_EQ(stored_arguments[12], 0);
  ASSERT_EQ(stored_variable_count, 1u);
  EXPECT_STREQ(stored_variables, L"KX_V={{}");
  EXPECT_EQ(stored_working_folder, 2u);
  EXPECT_STREQ(unpack_dir_template, L"{EXE_DIR}\\unpacked");
  EXPECT_STREQ(cache_dir_template, L"%APPDATA%\\c");

  wchar16 expanded[4096];
  ASSERT_TRUE(expand_target_spec(expanded, L"{COMPANY}\\{PRODUCT}\\{VERSION}", 4096));
  EXPECT_STREQ(expanded, L"Unit Test Co\\Probe App\\4.3.2.1");

  company_name = saved_company;
  product_name = saved_product;
  product_version = saved_version;
  launcher_mode = saved_mode;
  launcher_entry = entry_kind_library;
  launcher_flags = 0;
  stored_argument_count = 0;
  stored_arguments = L"";
  stored_variable_count = 0;
  stored_variables = L"";
  stored_working_folder = 0;
  unpack_dir_template = nullptr;
  cache_dir_template = nullptr;
}

}  // namespace
