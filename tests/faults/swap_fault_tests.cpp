// The stable folder's swap stopped at each of its steps, as a crash or Task
// Manager would stop it: the launcher built with swap_fault_point.cpp ends
// itself at the step named in KAPRIX_FAULT_SWAP_STEP. Each stop must leave a
// whole version usable (the old one at the stable name or aside, the new one at
// its versioned name or in place), and the next start, of the new version or
// of the old one, must leave one whole version, its own, at the stable name
// and run it, with nothing else of ours beside it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "e2e_common.h"
#include "launcher_resource.h"

using namespace kaprix_test;
using namespace kaprix_e2e;

namespace {

// The exit code of a start that swap_fault_point.cpp ended.
const DWORD stopped_exit_code = 0x57A8;

class SwapFaults : public KeptFolderTest {
 protected:
  void SetUp() override {
    KeptFolderTest::SetUp();
    base = helper_program(L"faults_swap_launcher.exe");
    use_company(L"Kaprix Swap Faults", L"Swap");
  }

  struct Version {
    std::vector<File> files;
    std::string payload;
    std::wstring exe;
    std::wstring versioned;  // its folder's path in plain cache mode
  };

  Version make_version(const std::string& number) {
    Version v;
    v.files = {{L"app_echo.dll", read_or_fail(app_path(L"app_echo.dll"))},
               {L"version.txt", number},
               {L"lib\\data.bin", std::string(50000 + number.size(), number[0])}};
    v.payload = payload_of(v.files);
    std::wstring version = from_utf8(number) + L".0.0.0";
    SettingsRecord settings;
    settings.mode = 1;
    settings.flags = 2;
    settings.entry_kind = 0;
    settings.company = L"Kaprix Swap Faults";
    settings.product = L"Swap";
    settings.version = version;
    v.exe = make_with_settings(v.payload, settings_record_bytes(settings),
                               L"v" + from_utf8(number) + L".exe");
    v.versioned = product + L"\\" + folder_name(v.payload, version);
    return v;
  }

  // Whole: every file of the version with its content, nothing else, and the
  // completion record.
  static bool holds(const std::wstring& folder, const Version& v) {
    return file_lines_under(folder, L".kaprix-complete") == listing_of(v.files) &&
           path_exists(folder + L"\\.kaprix-complete");
  }
};

}  // namespace

TEST_F(SwapFaults, EveryStopLeavesAWholeVersionAndTheNextStartRunsItsOwn) {
  const struct {
    const char* step;
    bool next_is_new;
  } cases[] = {
      {"staged", true},      {"staged", false},       // the new version whole, nothing moved
      {"moved-aside", true}, {"moved-aside", false},  // between the two renames
      {"moved-in", true},    {"moved-in", false},     // before the old one is removed
  };
  Version old_version = make_version("1");
  Version new_version = make_version("2");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.next_is_new ? ", then the new" : ", then the old"));
    ASSERT_TRUE(remove_tree(company));
    RunResult first = run(old_version.exe, {});
    ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
    ASSERT_TRUE(holds(stable, old_version));

    Launch stopped;
    stopped.set = {std::wstring(L"KAPRIX_FAULT_SWAP_STEP=") + from_utf8(c.step)};
    RunResult killed = start(new_version.exe, stopped);
    EXPECT_EQ(killed.exit_code, stopped_exit_code) << killed.out << killed.err;
    EXPECT_EQ(killed.out, "") << "the application never started";

    // Right after the stop: a whole old version, a whole new one.
    std::string at = c.step;
    if (at == "staged") {
      EXPECT_TRUE(holds(stable, old_version));
      EXPECT_TRUE(holds(new_version.versioned, new_version));
    } else if (at == "moved-aside") {
      EXPECT_FALSE(path_exists(stable));
      EXPECT_TRUE(holds(stable + L".old", old_version));
      EXPECT_TRUE(holds(new_version.versioned, new_version));
    } else {
      EXPECT_TRUE(holds(stable, new_version));
      EXPECT_TRUE(holds(stable + L".old", old_version));
      EXPECT_FALSE(path_exists(new_version.versioned));
    }

    const Version& next = c.next_is_new ? new_version : old_version;
    RunResult after = run(next.exe, {L"--list"});
    EXPECT_EQ(after.exit_code, 0u) << after.out << after.err;
    EXPECT_EQ(field(after.out, "DLL_DIRECTORY"), utf8(stable));
    EXPECT_EQ(files_listed(after), listing_of(next.files));
    EXPECT_TRUE(holds(stable, next));
    EXPECT_EQ(names_in(product), sorted({L"onefile_app", L"onefile_app.lock"}));
  }
}
