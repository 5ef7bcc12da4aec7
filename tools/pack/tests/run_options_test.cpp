// Packing options that govern how the packed application runs: the execution
// level and DPI awareness written into the launcher's manifest, and the
// variables and working folder stored for its process, read back from the
// packed executable; and what is refused when packing.
#include "tools/pack/image/run_options.h"
#include "pack_test_support.h"
#include "tools/pack/image/resources/manifest.h"
#include "tools/pack/read/inspect.h"
#include "tools/pack/write/entry_name.h"

#include "payload/resources/settings.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string text_of(const bytes& b) {
  return std::string(b.begin(), b.end());
}

std::size_t count_in(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

const char dpi_aware[] =
    "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">";
const char dpi_awareness[] =
    "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">";

// Each of the three elevations is packed with each of the three DPI choices, giving nine packed
// executables. Every one is checked four ways: its manifest reads back to the same words, it
// differs from the launcher's only in the level and DPI lines, a rewrite undoes or repeats it byte
// for byte, and the whole executable verifies.
TEST(Manifest, EachChoiceIsReadBackFromThePackedExecutable) {
  NEED_FIXTURES();
  // The launcher's own manifest is the baseline. Every rewrite back to the default choice must
  // reproduce it exactly.
  const bytes launcher_manifest = resource_of(fixtures / "launcher.exe", rt_manifest, 1);
  // Without this guard, the comparisons against the launcher's bytes would be made against an
  // empty manifest.
  ASSERT_FALSE(launcher_manifest.empty());
  const struct {
    const char* elevation;
    const char* level;
  } elevations[] = {
      {"invoker", "asInvoker"}, {"highest", "highestAvailable"}, {"admin", "requireAdministrator"}};
  // Each entry lists the lines expected just before the closing windowsSettings line, and how
  // often "dpiAware" occurs in the whole manifest. "system" writes one element, whose opening and
  // closing tags make 2 mentions. "per-monitor" also writes dpiAwareness, whose name contains
  // "dpiAware", so its two tags bring the count to 4.
  const struct {
    const char* dpi;
    std::string lines;     // what goes before the end of windowsSettings
    std::size_t mentions;  // of "dpiAware" in the whole manifest
  } dpis[] = {
      {"unaware", "", 0},
      {"system", std::string("      ") + dpi_aware + "true</dpiAware>\n", 2},
      {"per-monitor",
       std::string("      ") + dpi_aware + "true/pm</dpiAware>\n      " + dpi_awareness +
           "PerMonitorV2, PerMonitor</dpiAwareness>\n",
       4},
  };
  for (const auto& e : elevations) {
    for (const auto& d : dpis) {
      SCOPED_TRACE(std::string(e.elevation) + ", " + d.dpi);
      packed_app app;
      exe_options options;
      options.entry_kind = 0;
      ASSERT_TRUE(elevation_from_word(e.elevation, &options.manifest.elevation));
      ASSERT_TRUE(dpi_from_word(d.dpi, &options.manifest.dpi));
      // pack returns an empty string on success and the refusal's text otherwise.
      ASSERT_EQ(app.pack(options), "");
      const bytes manifest = resource_of(app.out, rt_manifest, 1);
      const std::string text = text_of(manifest);

      // Read back as the listing reads it.
      manifest_choice read;
      std::string error;
      ASSERT_TRUE(read_manifest(manifest, &read, &error)) << error;
      EXPECT_STREQ(elevation_word(read.elevation), e.elevation);
      EXPECT_STREQ(dpi_word(read.dpi), d.dpi);

      // The level and the DPI lines are all that differ from the launcher's.
      EXPECT_EQ(count_in(text, std::string("level=\"") + e.level + "\" uiAccess=\"false\""), 1u);
      EXPECT_EQ(count_in(text, "dpiAware"), d.mentions) << text;
      // The DPI lines must sit directly before the closing windowsSettings line, with the
      // indentation shown. For "unaware" the lines are empty, so only the closing line itself must
      // be found.
      EXPECT_NE(text.find(d.lines + "    </windowsSettings>\n"), std::string::npos) << text;
      bytes back;
      // Rewriting with a default-constructed choice must restore the launcher's manifest. This
      // shows that the rewrite touches nothing else.
      ASSERT_TRUE(rewrite_manifest(manifest, manifest_choice(), &back, &error)) << error;
      EXPECT_TRUE(back == launcher_manifest) << text_of(back);
      if (std::string(e.elevation) == "invoker" && std::string(d.dpi) == "unaware") {
        EXPECT_TRUE(manifest == launcher_manifest) << "the defaults keep the launcher's bytes";
      }

      // A second rewrite with the same choice changes nothing: packing a packed
      // executable again gives the same manifest.
      bytes again;
      ASSERT_TRUE(rewrite_manifest(manifest, options.manifest, &again, &error)) << error;
      EXPECT_TRUE(again == manifest);

      // When verification fails, the first damage entry, if there is one, is printed with the
      // failure.
      verify_report report;
      EXPECT_EQ(verify_executable(app.out, &report), verify_outcome::sound)
          << (report.damage.empty() ? "" : report.damage[0]);
    }
  }
}

// Only the exact lowercase words are accepted. Other capitalisations, trailing spaces, the
// manifest's own spellings such as "asInvoker", and the empty string are all refused.
TEST(Manifest, WordsAreTheOptionsOnly) {
  // The starting values differ from the expected results, so the checks below pass only if the
  // successful calls actually write their outputs.
  manifest_elevation elevation = manifest_elevation::invoker;
  manifest_dpi dpi = manifest_dpi::unaware;
  for (const char* word : {"", "Invoker", "asInvoker", "administrator", "admin "})
    EXPECT_FALSE(elevation_from_word(word, &elevation)) << word;
  for (const char* word : {"", "System", "permonitor", "per-monitor-v2", "true"})
    EXPECT_FALSE(dpi_from_word(word, &dpi)) << word;
  EXPECT_TRUE(elevation_from_word("admin", &elevation));
  EXPECT_EQ(elevation, manifest_elevation::admin);
  EXPECT_TRUE(dpi_from_word("per-monitor", &dpi));
  EXPECT_EQ(dpi, manifest_dpi::per_monitor);
}

// A rewrite needs exactly one requestedExecutionLevel element carrying a level attribute. A level
// attribute on another element does not count. It also needs one windowsSettings element whose
// closing tag stands on its own line, and any DPI element must be on a line of its own. Otherwise
// the rewrite fails and the error names the reason.
TEST(Manifest, ManifestsItCannotSetAreRefusedWithTheReason) {
  const std::string level = "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n";
  const std::string settings = "  <windowsSettings>\n  </windowsSettings>\n";
  const struct {
    const char* what;
    std::string manifest;
    const char* why;
  } cases[] = {
      {"no execution level", "<assembly>\n" + settings + "</assembly>\n",
       "no single requestedExecutionLevel"},
      {"two execution levels", "<assembly>\n" + level + level + settings + "</assembly>\n",
       "no single requestedExecutionLevel"},
      {"a level without its attribute",
       "<assembly>\n<requestedExecutionLevel uiAccess=\"false\"/>\n<x level=\"a\"/>\n" + settings,
       "no single requestedExecutionLevel"},
      {"no windowsSettings", "<assembly>\n" + level + "</assembly>\n", "no single windowsSettings"},
      {"its end after other text",
       "<assembly>\n" + level + "<windowsSettings><x/></windowsSettings>\n</assembly>\n",
       "no single windowsSettings"},
      {"a DPI element sharing its line",
       "<assembly>\n" + level +
           "<windowsSettings>\n<a/><dpiAware>true</dpiAware>\n</windowsSettings>\n",
       "its dpiAware element does not stand on a line of its own"},
  };
  for (const auto& c : cases) {
    const bytes manifest(c.manifest.begin(), c.manifest.end());
    bytes out;
    std::string error;
    // The default choice is used here, so each refusal comes from the manifest's shape and not
    // from the choice.
    EXPECT_FALSE(rewrite_manifest(manifest, manifest_choice(), &out, &error)) << c.what;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
  }
}

// Reading is looser than rewriting. The fragments below have no windowsSettings element and no
// line structure, yet they are read. dpiAware values are compared without regard to case or
// surrounding spaces. A dpiAwareness element takes precedence over dpiAware, and in a
// comma-separated dpiAwareness list the first value that is recognised decides, so "gdiscaled,
// System, PerMonitor" reads as system.
TEST(Manifest, ReadsWhatWindowsReads) {
  const std::string head = "<assembly><requestedExecutionLevel level=\"";
  const struct {
    const char* what;
    std::string manifest;
    bool ok;
    manifest_elevation elevation;
    manifest_dpi dpi;
  } cases[] = {
      {"no DPI element", head + "highestAvailable\"/></assembly>", true,
       manifest_elevation::highest, manifest_dpi::unaware},
      {"dpiAware true", head + "asInvoker\"/><dpiAware>True</dpiAware>", true,
       manifest_elevation::invoker, manifest_dpi::system},
      {"dpiAware false", head + "asInvoker\"/><dpiAware> false </dpiAware>", true,
       manifest_elevation::invoker, manifest_dpi::unaware},
      {"dpiAwareness before dpiAware",
       head + "asInvoker\"/><dpiAware>true</dpiAware><dpiAwareness>unaware</dpiAwareness>", true,
       manifest_elevation::invoker, manifest_dpi::unaware},
      {"the first value Windows knows",
       head + "asInvoker\"/><dpiAwareness>gdiscaled, System, PerMonitor</dpiAwareness>", true,
       manifest_elevation::invoker, manifest_dpi::system},
      {"an unknown level", head + "asAdministrator\"/>", false, manifest_elevation::invoker,
       manifest_dpi::unaware},
      {"an unknown dpiAware", head + "asInvoker\"/><dpiAware>sometimes</dpiAware>", false,
       manifest_elevation::invoker, manifest_dpi::unaware},
      {"no known dpiAwareness", head + "asInvoker\"/><dpiAwareness>sharp</dpiAwareness>", false,
       manifest_elevation::invoker, manifest_dpi::unaware},
  };
  for (const auto& c : cases) {
    manifest_choice read;
    std::string error;
    EXPECT_EQ(read_manifest(bytes(c.manifest.begin(), c.manifest.end()), &read, &error), c.ok)
        << c.what << ": " << error;
    // Only manifests that are accepted have an elevation and a DPI value to compare.
    if (!c.ok) continue;
    EXPECT_EQ(read.elevation, c.elevation) << c.what;
    EXPECT_EQ(read.dpi, c.dpi) << c.what;
  }
}

// ---- Stored variables and the working folder -----------------------------

TEST(StoredVariables, WhatTheLauncherCanSetIsTakenInOrder) {
  const struct {
    const char* what;
    std::vector<std::string> variables;
  } cases[] = {
      {"none", {}},
      {"placeholders, a removal, a name beyond ASCII, an \"=\" in the value",
       {"PYTHONHOME={APP_DIR}", "PLUGINS={EXE_DIR}\\plugins;{APP_DIR}\\plugins",
        "GONE=", "\xC3\xA9T\xC3\xA9=summer", "OPTS=--a=b {{x}"}},
      {"names like the launcher's but not its own", {"KAPRIX_ONEFILE=1", "KAPRIX_ORIGINAL=2"}},
      {"256 of them",
       [] {
         std::vector<std::string> many;
         // 256 variables are accepted; the refusal test shows that 257 are not.
         for (int i = 0; i < 256; ++i) many.push_back("V" + std::to_string(i) + "=x");
         return many;
       }()},
      {"one that fills the whole room", {"A=" + std::string(32764, 'a')}},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> units;
    std::string error;
    // The longest case is "A=" followed by 32764 letters, which is 32766 UTF-16 units. Adding its
    // zero unit gives 32767, exactly the limit named in the refusal for texts past the room.
    ASSERT_TRUE(check_stored_variables(c.variables, &units, &error)) << c.what << ": " << error;
    // Each accepted text becomes exactly one UTF-16 string, in the order given. A removal such as
    // "GONE=" and a value containing "=" or "{{" are kept as written.
    ASSERT_EQ(units.size(), c.variables.size()) << c.what;
    for (std::size_t i = 0; i < units.size(); ++i) {
      std::u16string expected;
      ASSERT_TRUE(utf8_to_utf16(c.variables[i], &expected));
      EXPECT_EQ(units[i], expected) << c.what;
    }
  }
}

// Refusal messages quote the --env text, with control and invalid bytes escaped as \x09 and \xFF.
// The launcher's reserved names are matched regardless of case, and so are repeated names: "PATH="
// clashes with the earlier "Path=a". In "{APP_DIR}\{EXEDIR}" the placeholder takes offsets 0 to 8
// and the backslash offset 9, so the stray "{" is reported at offset 10. The two long texts are
// each 2 + 16382 = 16384 units plus a zero unit. Together that makes 32770 units, three more than
// fit.
TEST(StoredVariables, RefusedWithTheReason) {
  const struct {
    const char* what;
    std::vector<std::string> variables;
    const char* why;
  } cases[] = {
      {"no \"=\"",
       {"PATH"},
       "--env \"PATH\" has no \"=\"; write NAME=VALUE, or NAME= to remove NAME"},
      {"no name", {"=C:=C:\\"}, "--env \"=C:=C:\\\" has no name before its \"=\""},
      {"a control character in the name",
       {"A\tB=1"},
       "--env \"A\\x09B=1\": the name contains a control character"},
      {"the launcher's prefix",
       {"KAPRIX_ONEFILE_TRACE=1"},
       "--env \"KAPRIX_ONEFILE_TRACE=1\": \"KAPRIX_ONEFILE_TRACE\" is a variable of the "
       "launcher's own"},
      {"the prefix in another case",
       {"Kaprix_OneFile_Parent=1"},
       "is a variable of the launcher's own"},
      {"the original first argument",
       {"KAPRIX_ORIGINAL_ARGV0="},
       "is a variable of the launcher's own"},
      {"a name given twice",
       {"Path=a", "X=1", "PATH="},
       "--env \"PATH=\": \"PATH\" is given by an --env before it"},
      {"a misspelt placeholder",
       {"HOME={APP_DIR}\\{EXEDIR}"},
       "--env \"HOME={APP_DIR}\\{EXEDIR}\": the \"{\" at offset 10 of the value begins no "
       "placeholder; write \"{{\" for a brace, \"{APP_DIR}\" for the application's folder, "
       "\"{EXE_DIR}\" for the executable's"},
      {"not UTF-8", {"A=\xff"}, "--env \"A=\\xFF\" is not valid UTF-8"},
      {"a zero character", {std::string("A=a\0b", 5)}, "contains a zero character"},
      {"257 of them", std::vector<std::string>(257, "A=1"), "257 --env texts; at most 256"},
      {"past the room",
       {"A=" + std::string(16382, 'a'), "B=" + std::string(16382, 'b')},
       "the --env texts take 32770 UTF-16 units with one zero unit each; at most 32767 fit (the "
       "longest variable the system keeps)"},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> units;
    std::string error;
    EXPECT_FALSE(check_stored_variables(c.variables, &units, &error)) << c.what;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
  }
}

// The settings record carries the working folder, the number of arguments and the variables, for
// both kinds of entry. Each packed result must still verify as sound.
TEST(StoredVariables, TheSettingsCarryThemAndTheFolderForEitherEntry) {
  NEED_FIXTURES();
  const struct {
    const char* what;
    int entry_kind;
    std::vector<std::string> arguments;
    const char* folder;
  } cases[] = {
      {"a library in the application's folder", 0, {}, "app"},
      {"a program with arguments in the executable's folder", 1, {"{APP_DIR}\\x", ""}, "exe"},
      {"a library in the caller's folder", 0, {}, "caller"},
  };
  for (const auto& c : cases) {
    packed_app app;
    exe_options options;
    options.entry_kind = c.entry_kind;
    options.arguments = c.arguments;
    // The variables include a removal and an escaped brace. The stored copy below keeps "{{" as
    // written rather than turning it into one brace.
    options.variables = {"A={APP_DIR}", "GONE=", "\xC3\xA9={{"};
    ASSERT_TRUE(working_folder_from_word(c.folder, &options.working_folder));
    ASSERT_EQ(app.pack(options), "") << c.what;
    const bytes record = settings_resource(app.out);
    static launcher_settings settings;
    ASSERT_TRUE(settings_parse(record.data(), record.size(), &settings)) << c.what;
    EXPECT_STREQ(working_folder_word(settings.working_folder), c.folder) << c.what;
    // The empty second argument is still counted.
    EXPECT_EQ(settings.argument_count, c.arguments.size()) << c.what;
    ASSERT_EQ(settings.variable_count, 3) << c.what;
    const std::u16string stored(settings.variables, settings.variables + 21);
    // The variables are stored back to back as UTF-16 texts, each ending in a zero unit, in the
    // order given.
    EXPECT_EQ(stored, std::u16string(u"A={APP_DIR}\0GONE=\0\u00e9={{\0", 21)) << c.what;
    verify_report report;
    EXPECT_EQ(verify_executable(app.out, &report), verify_outcome::sound) << c.what;
  }

  // Without them the record is the one from before they existed, byte for byte.
  packed_app plain;
  // Packing with default options stores no variables and no folder.
  ASSERT_EQ(plain.pack(exe_options()), "");
  const bytes record = settings_resource(plain.out);
  // The record's size is fixed in this case, and its four bytes at offsets 20 to 23 are zero.
  ASSERT_EQ(record.size(), 24u + 2 * (8 + 8 + 7 + 3));
  EXPECT_EQ(std::vector<unsigned char>(record.begin() + 20, record.begin() + 24),
            std::vector<unsigned char>(4, 0));

  // A refusal writes nothing.
  packed_app refused;
  exe_options options;
  // A reserved name is refused at pack time with the same reason that check_stored_variables
  // gives.
  options.variables = {"KAPRIX_ONEFILE_DIRECTORY=x"};
  EXPECT_NE(refused.pack(options).find("is a variable of the launcher's own"), std::string::npos);
  // The refusal leaves neither the executable nor its temporary file behind.
  EXPECT_FALSE(fs::exists(refused.out));
  EXPECT_FALSE(fs::exists(refused.dir.path / "App.exe.tmp"));
}

TEST(WorkingFolder, WordsAreTheOptionsOnly) {
  // Starting at -1, a value outside the accepted range, shows that each successful call writes its
  // result.
  int folder = -1;
  for (const char* word : {"", "Caller", "application", "cwd", "exe "})
    EXPECT_FALSE(working_folder_from_word(word, &folder)) << word;
  const char* words[] = {"caller", "app", "exe"};
  // The words map to 0, 1 and 2 in the order caller, app, exe, and working_folder_word maps each
  // number back to its word.
  for (int value = 0; value < 3; ++value) {
    ASSERT_TRUE(working_folder_from_word(words[value], &folder));
    EXPECT_EQ(folder, value);
    EXPECT_STREQ(working_folder_word(value), words[value]);
  }
}

}  // namespace
