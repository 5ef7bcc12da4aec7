// The errors of loading the main library or starting the program that mean
// the system blocked the application's code, as a table of codes to the line
// the launcher writes before the system's own text: a blocked code names the
// folder and both ways out, any other keeps the plain line.
#include <gtest/gtest.h>

#include <string>

#include "exec/blocked_code.h"

namespace {

std::string narrow(const wchar16* text) {
  std::string out;
  for (; *text != 0; text++) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

TEST(BlockedCode, ErrorCodesToTheLine) {
  const std::string temp_line =
      "Error, the system blocked the application's code in 'C:\\Temp\\onefile_1_2' (a policy or "
      "a code integrity check forbids running it from there); choose another folder with "
      "kaprix-pack --unpack-dir or the variable KAPRIX_ONEFILE_UNPACK_DIR";
  struct code_case {
    unsigned long code;
    const char* name;
    bool blocked;
  } cases[] = {
      {5, "ERROR_ACCESS_DENIED", true},
      {577, "ERROR_INVALID_IMAGE_HASH", true},
      {786, "ERROR_ACCESS_DISABLED_NO_SAFER_UI_BY_POLICY", true},
      {1260, "ERROR_ACCESS_DISABLED_BY_POLICY", true},
      {4550, "ERROR_SYSTEM_INTEGRITY_ROLLBACK_DETECTED", true},
      {4551, "ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION", true},
      {4556, "ERROR_SYSTEM_INTEGRITY_REPUTATION_MALICIOUS", true},
      {4559, "ERROR_SYSTEM_INTEGRITY_REPUTATION_OFFLINE", true},
      {0, "ERROR_SUCCESS", false},
      {2, "ERROR_FILE_NOT_FOUND", false},
      {126, "ERROR_MOD_NOT_FOUND", false},
      {193, "ERROR_BAD_EXE_FORMAT", false},
      {216, "ERROR_EXE_MACHINE_TYPE_MISMATCH", false},
      {1359, "ERROR_INTERNAL_ERROR", false},
      {4549, "below the code integrity range", false},
      {4560, "above the code integrity range", false},
  };
  for (const code_case& c : cases) {
    EXPECT_EQ(error_blocks_code(c.code), c.blocked) << c.name;
    if (c.blocked) {
      wchar16 line[1024];
      compose_blocked_code_line(line, 1024, W16("C:\\Temp\\onefile_1_2"), launch_mode_temp);
      EXPECT_EQ(narrow(line), temp_line) << c.name;
    }
  }
  // Cache mode names the cache folder's option and variable.
  wchar16 line[1024];
  compose_blocked_code_line(line, 1024, W16("D:\\c\\Acme\\App\\onefile_1.0_0123456789abcdef"),
                            launch_mode_cache);
  EXPECT_EQ(narrow(line),
            "Error, the system blocked the application's code in "
            "'D:\\c\\Acme\\App\\onefile_1.0_0123456789abcdef' (a policy or a code integrity check "
            "forbids running it from there); choose another folder with kaprix-pack --cache-dir "
            "or the variable KAPRIX_ONEFILE_CACHE_DIR");
}

}  // namespace
