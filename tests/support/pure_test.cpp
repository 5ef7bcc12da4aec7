// Checks of the hand-composed payload pieces against the real zstd decoder,
// and of the environment block rules, on whichever tree builds them.
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "env_block.h"
#include "raw_payload.h"

using namespace kaprix_test;

namespace {

// Streams BYTES through a decoder with the library defaults, the way the
// launcher does, and returns the decoded bytes or the error name.
bool decode(const std::string& bytes, std::string* out, std::string* error) {
  out->clear();
  ZSTD_DStream* d = ZSTD_createDStream();
  ZSTD_inBuffer in = {bytes.data(), bytes.size(), 0};
  // A 128 KiB window is reused on every round; whatever the decoder wrote into it is appended
  // before the next call.
  std::string window(1 << 17, '\0');
  for (;;) {
    ZSTD_outBuffer o = {&window[0], window.size(), 0};
    // Each call consumes input and fills at most the window; it returns 0 once a frame is fully
    // decoded and flushed, and nonzero otherwise.
    size_t r = ZSTD_decompressStream(d, &o, &in);
    if (ZSTD_isError(r)) {
      *error = ZSTD_getErrorName(r);
      // The stream is freed on both ways out of the loop.
      ZSTD_freeDStream(d);
      return false;
    }
    out->append(window.data(), o.pos);
    // All input taken and either the last frame closed (0) or the window
    // not filled, so nothing more can come; a frame still open then
    // means the input ended inside it.
    if (in.pos == in.size && (r == 0 || o.pos < o.size)) {
      ZSTD_freeDStream(d);
      if (r != 0) *error = "input ends inside a frame";
      return r == 0;
    }
  }
}

// The narrow literal is turned through env_text into the EnvString that the block functions take,
// which keeps the cases short.
EnvString E(const char* s) {
  return env_text(s);
}

}  // namespace

TEST(RawFrame, DecodesAcrossBlockAndChecksumBoundaries) {
  struct Case {
    size_t size;
    size_t block;
    bool checksum;
  };
  // The sizes sit just below, at and just above the chosen block sizes, and cover an empty frame
  // with and without a checksum.
  const Case cases[] = {
      {0, zstd_max_block_size, false},
      {0, zstd_max_block_size, true},
      {1, zstd_max_block_size, true},
      {31, 8, true},
      {32, 32, true},
      {33, 7, true},
      {131072, zstd_max_block_size, true},  // exactly one full block
      {131073, zstd_max_block_size, true},  // one byte into the second
      {400000, zstd_max_block_size, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " block " + std::to_string(c.block));
    ZstdFrameOptions o;
    o.block_size = c.block;
    o.checksum = c.checksum;
    std::string content = pattern(c.size), out, error;
    ASSERT_TRUE(decode(zstd_raw_frame(content, o), &out, &error)) << error;
    EXPECT_EQ(out, content);
  }
}

TEST(RawFrame, HeaderVariantsDecode) {
  std::string content = pattern(5000), out, error;
  ZstdFrameOptions single;
  single.single_segment = true;
  single.content_size_bytes = 2;
  ZstdFrameOptions sized;
  sized.content_size_bytes = 8;
  sized.checksum = true;
  ZstdFrameOptions small_window;
  small_window.window_descriptor = 0x00;  // 1 KiB window, blocks of 1 KiB
  small_window.block_size = 1024;
  // All three header variants must decode to the same 5000 bytes.
  for (const ZstdFrameOptions& o : {single, sized, small_window}) {
    ASSERT_TRUE(decode(zstd_raw_frame(content, o), &out, &error)) << error;
    EXPECT_EQ(out, content);
  }
}

TEST(RawFrame, BrokenFramesAreRefused) {
  std::string content = pattern(3000), out, error;
  ZstdFrameOptions bad_sum;
  bad_sum.checksum = true;
  bad_sum.corrupt_checksum = true;
  ZstdFrameOptions big_window;
  big_window.window_descriptor = 0x90;  // 2^28, over the default limit
  ZstdFrameOptions dictionary;
  dictionary.dictionary_id_bytes = 4;
  dictionary.dictionary_id = 77;
  ZstdFrameOptions wrong_size;
  wrong_size.content_size_bytes = 4;
  wrong_size.content_size_override = true;
  wrong_size.content_size_value = 2999;
  // Each frame must be refused by a decoder with default settings: a wrong checksum, a window over
  // the default limit, a dictionary id although decode loads no dictionary, and a declared content
  // size of 2999 for 3000 bytes.
  for (const ZstdFrameOptions& o : {bad_sum, big_window, dictionary, wrong_size}) {
    EXPECT_FALSE(decode(zstd_raw_frame(content, o), &out, &error));
  }
  std::string whole = zstd_raw_frame(content);
  // Cutting the last 10 bytes ends the input before the frame closes.
  EXPECT_FALSE(decode(whole.substr(0, whole.size() - 10), &out, &error)) << "truncated frame";
  std::string reserved =
      zstd_frame_header(ZstdFrameOptions(), 0) + zstd_block_header(true, zstd_block_reserved, 0);
  EXPECT_FALSE(decode(reserved, &out, &error));
}

TEST(RawFrame, RleSkippableAndConsecutiveFrames) {
  // A frame built by hand holds raw "ab", an RLE block of 'z' repeated 100000 times, and a last
  // raw block "cd". The skippable frame that follows adds nothing and the next frame's output
  // follows on, so decode must keep going across frames.
  std::string frame1 = zstd_frame_header(ZstdFrameOptions(), 0) + zstd_raw_block("ab", false) +
                       zstd_rle_block('z', 100000, false) + zstd_raw_block("cd", true);
  std::string bytes = frame1 + zstd_skippable_frame(5, "ignored") + zstd_raw_frame("tail");
  std::string out, error;
  ASSERT_TRUE(decode(bytes, &out, &error)) << error;
  EXPECT_EQ(out, "ab" + std::string(100000, 'z') + "cd" + "tail");
}

TEST(RawFrame, Xxh64KnownValues) {
  // Reference values of the published algorithm.
  EXPECT_EQ(xxh64("", 0, 0), 0xEF46DB3751D8E999ULL);
  EXPECT_EQ(xxh64("a", 1, 0), 0xD24EC4F1A98C6E5BULL);
  EXPECT_EQ(xxh64("abc", 3, 0), 0x44BC2CF5AD770999ULL);
}

TEST(Archive, EntryAndResourceLayout) {
  std::string entry = archive_entry(u"a\\b", "xyz");
  // An entry is the name in two-byte units with a two-byte zero terminator, then le64 of the size,
  // then the bytes: for "a\b" that is 6 + 2 + 8 + 3 = 19 bytes.
  EXPECT_EQ(entry, std::string("a\0\\\0b\0\0\0", 8) + le64(3) + "xyz");
  // The declared size need not match the data: the entry claims 10 bytes while none follow.
  std::string declared = archive_entry_with_size(u"n", 10, "");
  EXPECT_EQ(declared, std::string("n\0\0\0", 4) + le64(10));
  EXPECT_EQ(archive_terminator(), std::string(2, '\0'));

  std::string resource = payload_resource_bytes("FRAME");
  // The 18 bytes are the three-byte prefix, the 5 bytes passed in, two zero bytes and the 8-byte
  // count, whose value is 10, the bytes before it.
  ASSERT_EQ(resource.size(), 3u + 5u + 2u + 8u);
  EXPECT_EQ(resource.substr(0, 8), "VYQFRAME");
  EXPECT_EQ(resource.substr(8, 2), std::string(2, '\0'));
  EXPECT_EQ(resource.substr(10), le64(10));  // every byte before the count
  // Passing false leaves only the prefix and the bytes.
  EXPECT_EQ(payload_resource_bytes("F", false), "VYQF");

  std::string out, error;
  std::string whole =
      raw_payload(archive_entry(u"main.dll", "MZ") + archive_entry(u"d\\e.txt", ""));
  // substr(3, size - 13) drops the three-byte prefix and the trailing two zeros and 8-byte count,
  // leaving the frame, whose content is the entries followed by archive_terminator.
  ASSERT_TRUE(decode(whole.substr(3, whole.size() - 3 - 10), &out, &error)) << error;
  EXPECT_EQ(out, archive_entry(u"main.dll", "MZ") + archive_entry(u"d\\e.txt", "") +
                     archive_terminator());
}

TEST(EnvBlock, SortedCaseInsensitivelyAndDoubleTerminated) {
  // The expected order matches names compared in upper case: '=' (61) < 'A' < 'B' < 'C' < '_'
  // (95). In lower case '_' would fall before 'b'.
  EnvList env = {E("b=2"), E("A=1"), E("=C:=C:\\x"), E("c=3"), E("_u=4")};
  EnvString block;
  std::string error;
  ASSERT_TRUE(build_environment_block(env, &block, &error)) << error;
  // Every entry ends in one zero and the block in one more.
  EnvString expected = E("=C:=C:\\x") + EnvString(1, 0) + E("A=1") + EnvString(1, 0) + E("b=2") +
                       EnvString(1, 0) + E("c=3") + EnvString(1, 0) + E("_u=4") + EnvString(2, 0);
  EXPECT_EQ(block, expected);
  EXPECT_EQ(parse_environment_block(block.c_str()),
            (EnvList{E("=C:=C:\\x"), E("A=1"), E("b=2"), E("c=3"), E("_u=4")}));

  // An empty list still gives a valid block of two zeros.
  ASSERT_TRUE(build_environment_block(EnvList(), &block, &error));
  EXPECT_EQ(block, EnvString(2, 0));
}

TEST(EnvBlock, BadListsAreRefusedWithAReason) {
  struct Case {
    EnvList env;
    const char* reason;
  };
  // The value "x", a zero and then "y" hides a zero inside the entry, which must be refused with
  // "zero" in the reason.
  EnvString with_zero = E("A=x");
  with_zero.push_back(0);
  with_zero += E("y");
  const Case cases[] = {
      {{E("A=1"), E("a=2")}, "twice"}, {{E("NOEQUALS")}, "NAME=VALUE"}, {{E("=")}, "NAME=VALUE"},
      {{E("")}, "NAME=VALUE"},         {{with_zero}, "zero"},
  };
  for (const Case& c : cases) {
    EnvString block = E("untouched");
    std::string error;
    EXPECT_FALSE(build_environment_block(c.env, &block, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(EnvBlock, SetUnsetGetMatchNamesWithoutCase) {
  EnvList env = {E("Path=a"), E("X=1")};
  // Setting an existing name replaces the entry where it stands and takes the new spelling (Path=a
  // becomes PATH=b at index 0); a new name is appended.
  env_set(&env, E("PATH"), E("b"));
  env_set(&env, E("New"), E(""));
  EXPECT_EQ(env, (EnvList{E("PATH=b"), E("X=1"), E("New=")}));
  EnvString v;
  EXPECT_TRUE(env_get(env, E("path"), &v));
  EXPECT_EQ(v, E("b"));
  EXPECT_TRUE(env_get(env, E("NEW"), &v));
  EXPECT_EQ(v, E(""));
  // Unsetting matches without case, and removing a name that is not there changes nothing.
  env_unset(&env, E("x"));
  env_unset(&env, E("missing"));
  EXPECT_EQ(env, (EnvList{E("PATH=b"), E("New=")}));
  EXPECT_FALSE(env_get(env, E("X"), &v));
  // A value may itself hold '='.
  env_set(&env, E("Q"), E("a=b"));
  EXPECT_TRUE(env_get(env, E("Q"), &v));
  EXPECT_EQ(v, E("a=b"));
}
