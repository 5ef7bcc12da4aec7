// Checks the generated icon against the layout the resource compiler and
// the Windows icon loader expect, and the make-icon command's failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "icon.h"

namespace {

unsigned u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.at(at) | (b.at(at + 1) << 8);
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return u16(b, at) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

std::uint8_t alpha_at(const std::vector<std::uint8_t>& rgba, int size, int x, int y) {
  return rgba[(static_cast<std::size_t>(y) * size + x) * 4 + 3];
}

TEST(IconFile, DirectoryListsNineImagesThatTileTheFile) {
  std::vector<std::uint8_t> ico = build_icon_file();
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(u16(ico, 0), 0u);
  EXPECT_EQ(u16(ico, 2), 1u);
  ASSERT_EQ(u16(ico, 4), 9u);

  std::uint32_t expected_offset = 6 + 16 * 9;
  for (std::size_t n = 0; n < kIconImageCount; ++n) {
    SCOPED_TRACE(kIconSizes[n]);
    std::size_t e = 6 + 16 * n;
    unsigned dim = kIconSizes[n] == 256 ? 0 : kIconSizes[n];
    EXPECT_EQ(ico.at(e + 0), dim);
    EXPECT_EQ(ico.at(e + 1), dim);
    EXPECT_EQ(ico.at(e + 2), 0u);
    EXPECT_EQ(u16(ico, e + 4), 1u);
    EXPECT_EQ(u16(ico, e + 6), 32u);
    std::uint32_t bytes = u32(ico, e + 8);
    std::uint32_t offset = u32(ico, e + 12);
    EXPECT_EQ(offset, expected_offset);  // no gaps, no overlaps

    std::uint32_t size = static_cast<std::uint32_t>(kIconSizes[n]);
    std::uint32_t mask_stride = ((size + 31) / 32) * 4;
    EXPECT_EQ(bytes, 40 + size * size * 4 + mask_stride * size);
    // BITMAPINFOHEADER of the image.
    EXPECT_EQ(u32(ico, offset + 0), 40u);
    EXPECT_EQ(u32(ico, offset + 4), size);
    EXPECT_EQ(u32(ico, offset + 8), size * 2);
    EXPECT_EQ(u16(ico, offset + 12), 1u);
    EXPECT_EQ(u16(ico, offset + 14), 32u);
    EXPECT_EQ(u32(ico, offset + 16), 0u);
    expected_offset = offset + bytes;
  }
  EXPECT_EQ(expected_offset, ico.size());
}

TEST(IconFile, IsTheSameOnEveryBuild) {
  EXPECT_EQ(build_icon_file(), build_icon_file());
}

TEST(IconLogo, CornersAreClearAndCentreIsOpaqueAtEverySize) {
  for (int size : kIconSizes) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> rgba = render_logo_rgba(size);
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(size) * size * 4);
    EXPECT_EQ(alpha_at(rgba, size, 0, 0), 0);
    EXPECT_EQ(alpha_at(rgba, size, size - 1, 0), 0);
    EXPECT_EQ(alpha_at(rgba, size, 0, size - 1), 0);
    EXPECT_EQ(alpha_at(rgba, size, size - 1, size - 1), 0);
    EXPECT_EQ(alpha_at(rgba, size, size / 2, size / 2), 255);
    // Edge pixels of the rounded square get partial coverage, so the
    // small sizes are antialiased rather than jagged.
    bool partial = false;
    for (std::size_t i = 3; i < rgba.size(); i += 4)
      if (rgba[i] > 0 && rgba[i] < 255) partial = true;
    EXPECT_TRUE(partial);
  }
}

TEST(IconBitmap, RowsAreBottomUpBgraAndMaskMarksClearPixels) {
  // A 2x2 image with distinct pixels shows the row order and the channel
  // swap; the clear pixel must be the only one set in the AND mask.
  const int size = 2;
  std::vector<std::uint8_t> rgba = {
      10, 20, 30, 255, 40, 50, 60, 0,    // top row
      70, 80, 90, 128, 1,  2,  3,  255,  // bottom row
  };
  std::vector<std::uint8_t> bmp = encode_icon_bitmap(rgba, size);
  ASSERT_EQ(bmp.size(), 40u + 16u + 8u);
  const std::vector<std::uint8_t> pixels(bmp.begin() + 40, bmp.begin() + 56);
  const std::vector<std::uint8_t> expected = {
      90, 80, 70, 128, 3,  2,  1,  255,  // bottom row first
      30, 20, 10, 255, 60, 50, 40, 0,
  };
  EXPECT_EQ(pixels, expected);
  // Mask: bottom row has no clear pixel, top row's second pixel is clear.
  EXPECT_EQ(bmp[56], 0x00);
  EXPECT_EQ(bmp[60], 0x40);
}

// The command itself: its exit status and what it leaves on disk.
int run(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(MakeIconCommand, WritesTheIconFile) {
  std::string out = ::testing::TempDir() + "make_icon_test.ico";
  std::remove(out.c_str());
  ASSERT_EQ(run(std::string(MAKE_ICON_PATH) + " -o '" + out + "'"), 0);
  std::ifstream in(out, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, build_icon_file());
  std::remove(out.c_str());
}

TEST(MakeIconCommand, RejectsBadUsageAndUnwritablePaths) {
  struct Case {
    const char* args;
    int status;
  } cases[] = {
      {"", 2},
      {"-o", 2},
      {"-x out.ico", 2},
      {"-o a.ico extra", 2},
      {"-o /nonexistent-dir/x.ico", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(run(std::string(MAKE_ICON_PATH) + " " + c.args), c.status);
  }
  EXPECT_FALSE(exists("/nonexistent-dir/x.ico"));
}

}  // namespace
