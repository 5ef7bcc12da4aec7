// Packing options that govern how the packed application runs: the execution
// level and DPI awareness written into the launcher's manifest, read back
// from the packed executable; and what is refused when packing.
#include "pack_test_support.h"
#include "tools/pack/image/manifest.h"
#include "tools/pack/read/inspect.h"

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

TEST(Manifest, EachChoiceIsReadBackFromThePackedExecutable) {
  NEED_FIXTURES();
  const bytes launcher_manifest = resource_of(fixtures / "launcher.exe", rt_manifest, 1);
  ASSERT_FALSE(launcher_manifest.empty());
  const struct {
    const char* elevation;
    const char* level;
  } elevations[] = {
      {"invoker", "asInvoker"}, {"highest", "highestAvailable"}, {"admin", "requireAdministrator"}};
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
      EXPECT_NE(text.find(d.lines + "    </windowsSettings>\n"), std::string::npos) << text;
      bytes back;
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

      verify_report report;
      EXPECT_EQ(verify_executable(app.out, &report), verify_outcome::sound)
          << (report.damage.empty() ? "" : report.damage[0]);
    }
  }
}

TEST(Manifest, WordsAreTheOptionsOnly) {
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
    EXPECT_FALSE(rewrite_manifest(manifest, manifest_choice(), &out, &error)) << c.what;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
  }
}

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
    if (!c.ok) continue;
    EXPECT_EQ(read.elevation, c.elevation) << c.what;
    EXPECT_EQ(read.dpi, c.dpi) << c.what;
  }
}

}  // namespace
