// Packing options that reach the launcher's settings: the stored arguments of
// a program entry (kept in order, their placeholders checked with the
// launcher's own code, their count and room bounded) and the name that cache
// mode keeps for its completion record.
#include "pack_test_support.h"
#include "tools/pack/image/pack_exe.h"
#include "tools/pack/image/pe/launcher_image.h"
#include "tools/pack/read/inspect.h"

#include "tools/pack/write/entry_name.h"
#include "tools/pack/write/file_io.h"

#include "base/startup.h"
#include "payload/resources/settings.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

// Concatenates count copies of piece; a count of zero gives an empty string.
std::string repeated(const std::string& piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Each case gives the arguments and the UTF-16 units they convert to, summed without terminators.
// Braces and placeholders are kept as written, not expanded, so "{APP_DIR}\\app.js" counts 9 + 7 =
// 16 units and "{{" counts 2.
TEST(StoredArguments, WhatTheLauncherCanExpandIsTakenInOrder) {
  const std::string smile = "\xF0\x9F\x98\x80";  // one code point, two units
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    // Counts no terminators. The room refused below adds one zero unit per argument to this sum:
    // 32766 + 1 = 32767 fits, and one unit more does not.
    std::size_t units;  // of all of them, no zero units
  } cases[] = {
      {"none", {}, 0},
      {"placeholders, literal braces, an empty one",
       {"{APP_DIR}\\app.js", "{{", "}", "", "{{APP_DIR}", "--x={{a}}", "{EXE_DIR}\\a.ini"},
       9 + 7 + 2 + 1 + 0 + 10 + 9 + 15},
      {"256 of them", std::vector<std::string>(256, "a"), 256},
      {"one of 32766 units: with its zero unit the whole room", {std::string(32766, 'a')}, 32766},
      {"units, not characters, fill the room", {repeated(smile, 16383)}, 32766},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> units;
    std::string error;
    // On success, units holds one UTF-16 string per argument, in the order given.
    ASSERT_TRUE(check_stored_arguments(c.arguments, entry_kind_program, &units, &error))
        << c.what << ": " << error;
    ASSERT_EQ(units.size(), c.arguments.size()) << c.what;
    std::size_t total = 0;
    for (const std::u16string& u : units) total += u.size();
    EXPECT_EQ(total, c.units) << c.what;
  }
}

// Offsets in the messages count bytes of the argument text. In "{{{" the first two braces are an
// escaped brace, so the third, at offset 2, is the one that begins nothing. Two arguments of 16383
// units take (16383 + 1) * 2 = 32768 units with their zero units, one more than the 32767 allowed.
TEST(StoredArguments, RefusedWithTheReason) {
  const struct {
    const char* what;
    int kind;
    std::vector<std::string> arguments;
    const char* why;
  } cases[] = {
      {"for a library",
       entry_kind_library,
       {"x"},
       "--arg is for a program entry; a library's run_code gets the user's arguments only"},
      {"a placeholder in lower case",
       entry_kind_program,
       {"{app_dir}\\x"},
       "--arg \"{app_dir}\\x\": the \"{\" at offset 0 begins no placeholder; write \"{{\" for a "
       "brace, \"{APP_DIR}\" for the application's folder, \"{EXE_DIR}\" for the executable's"},
      {"an unclosed placeholder", entry_kind_program, {"a{APP_DIR"}, "at offset 1 begins"},
      {"three braces", entry_kind_program, {"{{{"}, "at offset 2 begins"},
      {"the second one",
       entry_kind_program,
       {"fine", "x{y}"},
       "--arg \"x{y}\": the \"{\" at offset 1"},
      {"not UTF-8", entry_kind_program, {"\xff"}, "--arg \"\\xFF\" is not valid UTF-8"},
      {"a zero character",
       entry_kind_program,
       {std::string("a\0b", 3)},
       "contains a zero character"},
      {"257 of them", entry_kind_program, std::vector<std::string>(257, "a"),
       "257 --arg texts; at most 256"},
      {"one of 32767 units",
       entry_kind_program,
       {std::string(32767, 'a')},
       "the --arg texts take 32768 UTF-16 units with one zero unit each; at most 32767 fit"},
      {"two that pass the room together",
       entry_kind_program,
       {std::string(16383, 'a'), std::string(16383, 'b')},
       "take 32768 UTF-16 units"},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> units;
    std::string error;
    EXPECT_FALSE(check_stored_arguments(c.arguments, c.kind, &units, &error)) << c.what;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
  }
}

TEST(StoredArguments, TheSettingsCarryThemAndARefusalWritesNothing) {
  NEED_FIXTURES();
  packed_app app;
  exe_options options;
  options.entry_kind = entry_kind_program;
  options.arguments = {"{APP_DIR}\\app.js", "", "--name=\xC3\xA9 \"q\""};
  ASSERT_EQ(app.pack(options), "");
  const bytes record = settings_resource(app.out);
  // Declared static, so the settings structure has static storage rather than living in the test
  // function's frame.
  static launcher_settings settings;
  ASSERT_TRUE(settings_parse(record.data(), record.size(), &settings));
  EXPECT_EQ(settings.entry_kind, entry_kind_program);
  ASSERT_EQ(settings.argument_count, 3);
  // 31 units: the 16 of "{APP_DIR}\\app.js" and its zero, the empty argument's lone zero, then the
  // 12 of the third argument (with "é" as one unit) and its zero.
  const std::u16string stored(settings.arguments, settings.arguments + 31);
  EXPECT_EQ(stored, std::u16string(u"{APP_DIR}\\app.js\0\0--name=\u00e9 \"q\"\0", 31));

  // Removing the first output lets the checks below show that the refused pack leaves behind
  // neither the executable nor its ".tmp" file.
  fs::remove(app.out);
  // "{APP}" is not a placeholder the launcher knows, so the whole pack fails on this fourth
  // argument.
  options.arguments.push_back("{APP}");
  EXPECT_NE(app.pack(options).find("at offset 0 begins no placeholder"), std::string::npos);
  EXPECT_FALSE(fs::exists(app.out));
  EXPECT_FALSE(fs::exists(app.dir.path / "App.exe.tmp"));
}

// Only a top-level entry whose whole name matches the completion record's name, in any ASCII case,
// is refused, and only in cache mode. One in a subfolder, one with a suffix, or one without the
// leading dot passes.
TEST(CacheRecordName, RefusedAtTheTopInCacheModeOnly) {
  const struct {
    const char16_t* name;
    int mode;
    bool refused;
  } cases[] = {
      {u".kaprix-complete", launch_mode_cache, true},
      // The launcher compares the name without regard to ASCII case.
      {u".KAPRIX-Complete", launch_mode_cache, true},
      {u"sub\\.kaprix-complete", launch_mode_cache, false},
      {u".kaprix-complete.txt", launch_mode_cache, false},
      {u"kaprix-complete", launch_mode_cache, false},
      // Temp mode writes nothing into the application's folder.
      {u".kaprix-complete", launch_mode_temp, false},
  };
  for (const auto& c : cases) {
    pack_file file;
    file.name = c.name;
    std::string error;
    // check_names_for_mode returns true when the names are taken, hence the negation to compare
    // with refused.
    EXPECT_EQ(!check_names_for_mode({file}, c.mode, &error), c.refused)
        << entry_name_to_utf8(c.name) << " in mode " << c.mode;
    if (c.refused) {
      EXPECT_NE(error.find("has the name of the completion record that the launcher writes there "
                           "in cache mode"),
                std::string::npos)
          << error;
    }
  }
}

TEST(CacheRecordName, PackingRefusesItAndVerifyCallsItDamage) {
  NEED_FIXTURES();
  packed_app app;
  // A one-byte file with the completion record's name at the top of the application folder.
  write_bytes_to(app.root / ".kaprix-complete", bytes{'x'});
  exe_options options;
  options.mode = launch_mode_cache;
  // The pack is refused before any output is written, which the exists check below confirms.
  EXPECT_NE(app.pack(options).find("file \".kaprix-complete\" at the top of the folder"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(app.out));

  // Packed in temp mode it is sound; the same executable in cache mode (its
  // settings' mode changed, its checksum made right again) is damaged.
  options.mode = launch_mode_temp;
  ASSERT_EQ(app.pack(options), "");
  verify_report report;
  EXPECT_EQ(verify_executable(app.out, &report), verify_outcome::sound);
  bytes image = read_bytes_from(app.out);
  const bytes record = settings_resource(app.out);
  // Finds the settings record inside the image by its exact bytes so its mode byte can be changed
  // in place.
  const auto at = std::search(image.begin(), image.end(), record.begin(), record.end());
  ASSERT_NE(at, image.end());
  at[settings_mode_offset] = launch_mode_cache;
  byte_source source;
  source.memory = image.data();
  source.size = image.size();
  pe_layout layout;
  std::string error;
  ASSERT_TRUE(pe_read_layout(source, &layout, &error)) << error;
  // The PE checksum is recomputed over the changed image, skipping its own four-byte field at
  // checksum_at, so verify finds the checksum right.
  const std::uint64_t checksum_at = layout.optional_offset + pe32plus_checksum_at;
  pe_checksum_state sum;
  pe_checksum_add(&sum, image.data(), image.size(), checksum_at);
  store_u32le(&image[checksum_at], pe_checksum_finish(sum));
  write_bytes_to(app.dir.path / "cache.exe", image);
  ASSERT_EQ(verify_executable(app.dir.path / "cache.exe", &report), verify_outcome::damaged);
  // With the checksum right, the name clash is the only damage left to report.
  ASSERT_EQ(report.damage.size(), 1u);
  EXPECT_EQ(report.damage[0],
            "payload: entry \".kaprix-complete\" has the name of the completion record that the "
            "launcher writes in cache mode; the launcher refuses to run it");
}

}  // namespace
