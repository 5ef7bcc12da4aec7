// The pieces of an executable that the packer makes on its own: the version
// text, the icon file checks and the settings record (read back by the
// launcher's own check).
#include "pack_test_support.h"
#include "tools/pack/image/folder_option.h"
#include "tools/pack/image/pack_exe.h"
#include "tools/pack/image/resources/icon_file.h"
#include "tools/pack/image/resources/version_info.h"

#include "payload/resources/settings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each parse starts from four 7s, so a success must overwrite all of them. Leading zeros, empty
// parts, a fifth part, signs, spaces, letters and values above 65535 are all refused.
TEST(VersionText, FourNumbersOf16BitsAndNothingElse) {
  const struct {
    const char* text;
    bool ok;
    std::uint16_t numbers[4];
  } cases[] = {
      {"1.0.0.0", true, {1, 0, 0, 0}},
      {"65535.65535.0.9", true, {65535, 65535, 0, 9}},
      {"2.10.300.4000", true, {2, 10, 300, 4000}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3.65536", false, {}},
      {"1.2.3.99999", false, {}},
      {"1.2.3.100000", false, {}},
      {"01.2.3.4", false, {}},
      {"1..3.4", false, {}},
      {"1.2.3.", false, {}},
      {".1.2.3", false, {}},
      {"1.2.3.4 ", false, {}},
      {"1.2.3.-4", false, {}},
      {"a.b.c.d", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    std::uint16_t numbers[4] = {7, 7, 7, 7};
    std::string error;
    EXPECT_EQ(parse_version_text(c.text, numbers, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::memcmp(numbers, c.numbers, sizeof numbers), 0) << c.text;
    } else {
      // Every refusal carries the same message fragment, whichever part was wrong.
      EXPECT_NE(error.find("not four numbers of 0..65535"), std::string::npos) << error;
    }
  }
}

// An icon file of the given images: (width, height, data), directory first.
bytes icon_file(const std::vector<bytes>& images, const std::vector<int>& sizes) {
  // The six-byte header is a zero reserved word, type 1 for an icon, then the image count in the
  // low byte of a 16-bit word. The first image begins after the header and 16 bytes of directory
  // per image.
  bytes out = {0, 0, 1, 0, static_cast<unsigned char>(images.size()), 0};
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    // A directory byte cannot hold 256, so that size is written as 0.
    const unsigned char edge = static_cast<unsigned char>(sizes[i] == 256 ? 0 : sizes[i]);
    const std::uint32_t size = static_cast<std::uint32_t>(images[i].size());
    // Width, height, a zero colour count and reserved byte, one plane, 32 bits per pixel, then the
    // image's byte size and its file offset, each little-endian.
    const unsigned char entry[16] = {edge,
                                     edge,
                                     0,
                                     0,
                                     1,
                                     0,
                                     32,
                                     0,
                                     static_cast<unsigned char>(size),
                                     static_cast<unsigned char>(size >> 8),
                                     static_cast<unsigned char>(size >> 16),
                                     static_cast<unsigned char>(size >> 24),
                                     static_cast<unsigned char>(offset),
                                     static_cast<unsigned char>(offset >> 8),
                                     static_cast<unsigned char>(offset >> 16),
                                     static_cast<unsigned char>(offset >> 24)};
    out.insert(out.end(), entry, entry + 16);
    // Images follow the directory back to back, in the order given.
    offset += size;
  }
  for (const bytes& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

// A 40-byte bitmap header with the width, a height doubled to cover both colour rows and mask
// rows, one plane and 32 bits per pixel. Zeroed pixel data of 4 bytes per pixel and a mask of 4
// bytes per row follow, so 16 pixels give 40 + 1024 + 64 = 1128 bytes.
bytes bitmap(int size) {
  bytes out(40 + 4 * size * size + 4 * size, 0);
  out[0] = 40;
  out[4] = static_cast<unsigned char>(size);
  out[5] = static_cast<unsigned char>(size >> 8);
  out[8] = static_cast<unsigned char>(2 * size);
  out[9] = static_cast<unsigned char>((2 * size) >> 8);
  out[12] = 1;
  out[14] = 32;
  return out;
}

// Only the PNG signature and the start of the IHDR chunk, with no pixel data or checksums after
// it. Width and height are big-endian 32-bit values at bytes 16 and 20, of which the low two bytes
// are set; bit depth is 8 and colour type is 6.
bytes png(int size) {
  bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
               0,    0,   0,   0,   0,    0,    0,    0,    8, 6, 0, 0,  0,   0,   0,   0};
  out[18] = static_cast<unsigned char>(size >> 8);
  out[19] = static_cast<unsigned char>(size);
  out[22] = static_cast<unsigned char>(size >> 8);
  out[23] = static_cast<unsigned char>(size);
  return out;
}

// Two bitmaps and a 256-pixel PNG are read back and turned into a group resource whose image ids
// start at 1.
TEST(IconFile, GoodFilesGiveTheirImagesAndAGroupThatNamesThem) {
  const bytes file = icon_file({bitmap(16), bitmap(32), png(256)}, {16, 32, 256});
  std::vector<icon_image> images;
  std::string error;
  ASSERT_TRUE(parse_icon_file(file, &images, &error)) << error;
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[2].width, 0);  // 256 is written as 0
  EXPECT_TRUE(images[2].data == png(256));
  // Six header bytes and 14 bytes per image: each group entry drops the file entry's 4-byte offset
  // and ends with a 2-byte resource id instead.
  const bytes group = icon_group_resource(images, 1);
  ASSERT_EQ(group.size(), 6u + 3 * 14);
  EXPECT_EQ(group[4], 3);
  for (int i = 0; i < 3; ++i) {
    const unsigned char* e = group.data() + 6 + 14 * i;
    // The first 12 bytes repeat the file's entry; then the resource id.
    EXPECT_EQ(std::memcmp(e, file.data() + 6 + 16 * i, 12), 0) << i;
    // Ids count up from the first id passed, which is 1 here.
    EXPECT_EQ(e[12], i + 1);
    EXPECT_EQ(e[13], 0);
  }
}

// Each case alters the good two-image file in one place. In that file the directory ends at byte
// 38 and the first bitmap fills bytes 38 to 1165.
TEST(IconFile, EveryBrokenCountOffsetAndSizeIsRefused) {
  const bytes good = icon_file({bitmap(16), bitmap(32)}, {16, 32});
  struct broken {
    const char* what;
    bytes file;
    const char* why;
  };
  std::vector<broken> cases;
  // Copies the good file and overwrites bytes starting at offset at; the copy keeps the original's
  // length.
  auto changed = [&](std::size_t at, std::vector<unsigned char> values) {
    bytes b = good;
    for (std::size_t i = 0; i < values.size(); ++i) b[at + i] = values[i];
    return b;
  };
  cases.push_back({"five bytes", bytes(good.begin(), good.begin() + 5), "too short"});
  cases.push_back({"reserved word set", changed(0, {1}), "not an icon file"});
  cases.push_back({"a cursor", changed(2, {2}), "a cursor file"});
  cases.push_back({"no images", changed(4, {0}), "holds no images"});
  // 30 bytes hold the header, the first entry and only 8 bytes of the second, while the count
  // still says two.
  cases.push_back({"directory cut short", bytes(good.begin(), good.begin() + 30),
                   "more than the file has room for"});
  // Offset 6 + 8 is the first entry's size field.
  cases.push_back({"image size zero", changed(6 + 8, {0, 0, 0, 0}), "is empty"});
  // Offset 6 + 12 is the first entry's offset field, here moved far past the file's end.
  cases.push_back(
      {"offset past the end", changed(6 + 12, {0xFF, 0xFF, 0xFF, 0x7F}), "does not lie between"});
  // The second entry's size becomes 65535, more than the bytes left after its offset.
  cases.push_back(
      {"size past the end", changed(6 + 16 + 8, {0xFF, 0xFF, 0, 0}), "does not lie between"});
  // An offset of 6 puts the first image inside the 38-byte header and directory. In the next case,
  // offset 60 lies inside the first image's 1128 bytes; its empty reason matches any message, so
  // only the refusal itself is checked.
  cases.push_back(
      {"image inside the directory", changed(6 + 12, {6, 0, 0, 0}), "does not lie between"});
  // The second image starts inside the first.
  cases.push_back({"overlapping images", changed(6 + 16 + 12, {60, 0, 0, 0}), ""});
  // The first entry's width and height bytes claim 48 while its bitmap header still says 16.
  cases.push_back(
      {"entry says 48 pixels, bitmap has 16", changed(6, {48, 48}), "holds a bitmap of 16x16"});
  cases.push_back(
      {"neither PNG nor bitmap", icon_file({bytes(64, 0x55)}, {16}), "neither a PNG nor a bitmap"});
  // The entry claims 256 (stored as 0) but the PNG's header says 128.
  cases.push_back({"PNG of another size", icon_file({png(128)}, {256}), "holds a PNG of 128x128"});
  for (const broken& c : cases) {
    std::vector<icon_image> images;
    std::string error;
    EXPECT_FALSE(parse_icon_file(c.file, &images, &error)) << c.what;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
  }
}

// What settings_record writes must pass settings_parse, the launcher's own reader, with every
// field intact.
TEST(SettingsRecord, WhatThePackerWritesTheLauncherReads) {
  settings_values values;
  values.company = u"Acme Tools";
  values.product = u"Hello \u00e9";
  values.version = u"2.1.0.7";
  values.mode = 1;
  values.entry_kind = 1;
  values.flags = settings_flag_no_boxes;
  values.arguments = {u"{APP_DIR}\\app.js", u"", u"--x=\u00e9 \"q\""};
  const bytes record = settings_record(values);
  static launcher_settings settings;
  ASSERT_TRUE(settings_parse(record.data(), record.size(), &settings));
  EXPECT_EQ(settings.mode, 1);
  EXPECT_EQ(settings.entry_kind, 1);
  EXPECT_EQ(settings.flags, settings_flag_no_boxes);
  ASSERT_EQ(settings.argument_count, 3);
  // 28 units: "{APP_DIR}\\app.js" is 16 plus its zero, the empty argument is a lone zero, and
  // "--x=é \"q\"" is 9 plus its zero.
  const std::u16string stored(settings.arguments, settings.arguments + 28);
  EXPECT_EQ(stored, std::u16string(u"{APP_DIR}\\app.js\0\0--x=\u00e9 \"q\"\0", 28));
  EXPECT_EQ(std::u16string(settings.product_name, settings.product_name + 7), u"Hello \u00e9");
  // The product name's 7 units are followed by a zero.
  EXPECT_EQ(settings.product_name[7], 0);
  EXPECT_EQ(settings.unpack_dir[0], 0) << "none given, none stored";
  EXPECT_EQ(settings.cache_dir[0], 0);

  // Each folder template alone and both together, read back as written.
  const std::u16string unpack = u"{EXE_DIR}\\run \u00e9", cache = u"%LOCALAPPDATA%\\Apps";
  // which is a two-bit mask: 1 sets only the unpack folder, 2 only the cache folder, and 3 both.
  // The other folder is cleared to empty on each pass.
  for (int which = 1; which <= 3; which++) {
    values.unpack_dir = which & 1 ? unpack : u"";
    values.cache_dir = which & 2 ? cache : u"";
    const bytes with_folders = settings_record(values);
    ASSERT_TRUE(settings_parse(with_folders.data(), with_folders.size(), &settings)) << which;
    // The stored templates end at a zero unit, so their length is found by scanning for it.
    EXPECT_EQ(std::u16string(
                  settings.unpack_dir,
                  settings.unpack_dir + std::char_traits<wchar16>::length(settings.unpack_dir)),
              values.unpack_dir);
    EXPECT_EQ(
        std::u16string(settings.cache_dir,
                       settings.cache_dir + std::char_traits<wchar16>::length(settings.cache_dir)),
        values.cache_dir);
  }
}

// The packer's check of --unpack-dir and --cache-dir: each for its own mode,
// and what the launcher would refuse in any run refused now, naming the
// option and the template.
TEST(FolderOption, EachForItsModeAndSoundTemplatesOnly) {
  // An empty expected error means the template is taken; otherwise the message must begin with the
  // given text.
  const struct {
    folder_template_kind kind;
    const char* text;
    int mode;
    const char* error;  // "" when taken
  } cases[] = {
      {folder_template_unpack, "{EXE_DIR}\\run", 0, ""},
      {folder_template_unpack, "%TEMP%\\x", 0, ""},
      {folder_template_cache, "D:\\cache", 1, ""},
      {folder_template_cache, "D:\\cache", 0,
       "--cache-dir is for --mode cache: a launcher in the other mode never reads it"},
      {folder_template_unpack, "D:\\u", 1,
       "--unpack-dir is for temp mode (the default): a launcher in the other mode never reads it"},
      {folder_template_unpack, "relative", 0,
       "--unpack-dir \"relative\" cannot expand to a full path"},
      {folder_template_unpack, "\xff", 0, "--unpack-dir \"\\xFF\" is not valid UTF-8"},
      {folder_template_cache, "C:\\%KAPRIX_X%", 1,
       "--cache-dir \"C:\\%KAPRIX_X%\" names a variable of the launcher's own at offset 3"},
  };
  for (const auto& c : cases) {
    std::u16string units;
    std::string error;
    bool taken = check_folder_template_option(c.kind, c.text, c.mode, &units, &error);
    // Taken exactly when no error is expected.
    EXPECT_EQ(taken, c.error[0] == 0) << c.text << ": " << error;
    // Comparing from position 0 over the expected length checks a prefix; an empty expectation
    // always matches.
    EXPECT_EQ(error.compare(0, strlen(c.error), c.error), 0) << error;
  }
  std::u16string units;
  std::string error;
  // "C:\\" is 3 units and 509 letters follow, 512 in all, one past the 511 allowed.
  EXPECT_FALSE(check_folder_template_option(folder_template_unpack, "C:\\" + std::string(509, 'a'),
                                            0, &units, &error));
  EXPECT_NE(error.find("is 512 UTF-16 units long; at most 511"), std::string::npos) << error;
}

}  // namespace
