// Checks that the kaprix_zstd of this tree works end to end: in the cross
// tree it is our own static build (including the x86-64 assembly Huffman
// loop), so a broken build or calling-convention slip shows up here rather
// than as a corrupt unpack in the launcher.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Text-like data with a skewed byte distribution, so blocks are stored
// with Huffman-coded literals (the path the assembly loop serves).
std::vector<unsigned char> sample(std::size_t n) {
  std::vector<unsigned char> out(n);
  std::uint32_t x = 12345;
  const char alphabet[] = "eeeeeeettttaaaoooiinnsshrdlu ,.\n";
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<unsigned char>(alphabet[(x >> 24) % (sizeof(alphabet) - 1)]);
  }
  return out;
}

std::vector<unsigned char> compress(const std::vector<unsigned char>& in, int level) {
  std::vector<unsigned char> out(ZSTD_compressBound(in.size()));
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
  EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// Streaming decompression through a small output window, as the launcher
// reads its payload.
bool stream_decompress(const std::vector<unsigned char>& frame, std::vector<unsigned char>& out,
                       std::string& error) {
  ZSTD_DStream* ds = ZSTD_createDStream();
  if (!ds) {
    error = "ZSTD_createDStream failed";
    return false;
  }
  ZSTD_inBuffer in = {frame.data(), frame.size(), 0};
  std::vector<unsigned char> window(128 * 1024);
  size_t ret = 1;
  while (in.pos < in.size || ret != 0) {
    ZSTD_outBuffer o = {window.data(), window.size(), 0};
    ret = ZSTD_decompressStream(ds, &o, &in);
    if (ZSTD_isError(ret)) {
      error = ZSTD_getErrorName(ret);
      ZSTD_freeDStream(ds);
      return false;
    }
    out.insert(out.end(), window.begin(), window.begin() + o.pos);
    if (o.pos == 0 && in.pos == in.size && ret != 0) {
      error = "truncated frame";
      ZSTD_freeDStream(ds);
      return false;
    }
  }
  ZSTD_freeDStream(ds);
  return true;
}

TEST(Zstd, RoundTripsAtSeveralLevels) {
  const std::vector<unsigned char> data = sample(1024 * 1024 + 17);
  for (int level : {1, 3, 19}) {
    SCOPED_TRACE(level);
    std::vector<unsigned char> frame = compress(data, level);
    ASSERT_FALSE(frame.empty());
    EXPECT_LT(frame.size(), data.size());
    std::vector<unsigned char> back;
    std::string error;
    ASSERT_TRUE(stream_decompress(frame, back, error)) << error;
    EXPECT_EQ(back, data);
  }
}

TEST(Zstd, CorruptedFrameIsReportedNotReturned) {
  const std::vector<unsigned char> data = sample(200000);
  // The checksum makes a flipped content byte detectable even where the
  // entropy decoder would happily decode garbage.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ASSERT_NE(cctx, nullptr);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  std::vector<unsigned char> frame(ZSTD_compressBound(data.size()));
  size_t n = ZSTD_compress2(cctx, frame.data(), frame.size(), data.data(), data.size());
  ZSTD_freeCCtx(cctx);
  ASSERT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  frame.resize(n);
  ASSERT_GT(frame.size(), 100u);

  std::vector<unsigned char> bad = frame;
  bad[bad.size() / 2] ^= 0x5A;
  std::vector<unsigned char> out;
  std::string error;
  EXPECT_FALSE(stream_decompress(bad, out, error));
  EXPECT_FALSE(error.empty());

  std::vector<unsigned char> cut(frame.begin(), frame.end() - 5);
  out.clear();
  error.clear();
  EXPECT_FALSE(stream_decompress(cut, out, error));
  EXPECT_EQ(error, "truncated frame");
}

}  // namespace
