// The payload stream reader against hand-made frames of raw blocks, which put the
// 128 KiB window edges exactly where each case needs them. Every case runs twice:
// with the reader making its own decompression calls (the child's way) and with
// the calls made ahead on the decoding thread (the parent's way); what the reader
// hands out, and where it stops, must not differ.
#include <string.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/process_end.h"
#include "payload/decode_ahead.h"
#include "payload/reader.h"
#include "tests/support/raw_payload.h"
#include "tests/unit/stop_seam.h"

namespace {

using namespace kaprix_test;

const uint64_t window = payload_window_size;

// An archive of plain-named entries and its terminator.
std::string archive_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  for (const auto& entry : entries) out += archive_entry(u16_name(entry.first), entry.second);
  return out + archive_terminator();
}

// A raw frame whose blocks hold at most block_size bytes each.
std::string frame_in_blocks(const std::string& content, size_t block_size) {
  ZstdFrameOptions options;
  options.block_size = block_size;
  return zstd_raw_frame(content, options);
}

class Reader : public testing::TestWithParam<bool> {
 protected:
  std::string payload_;
  // Opens the reader over a whole resource (magic included), as the launcher does.
  void open(const std::string& resource) {
    // A case that stopped midway left its reader open, perhaps with its decoding
    // thread still reading the old bytes: close it before they go.
    payload_reader_close();
    payload_ = resource;
    payload_reader_open(reinterpret_cast<const unsigned char*>(payload_.data()) + 3,
                        payload_.size() - 3);
    if (GetParam()) {
      payload_reader_decode_ahead();
    }
  }
  void TearDown() override {
    payload_reader_close();
  }
  static std::string name() {
    std::string out;
    for (size_t i = 0; entry_name[i] != 0; i++) out.push_back(static_cast<char>(entry_name[i]));
    return out;
  }
  static std::string read(uint64_t count) {
    std::string out(count, '\0');
    payload_read(&out[0], count);
    return out;
  }
  // Reads every entry to the terminator, content in pieces as the unpacker does.
  static void walk_all() {
    unsigned char piece[32768];
    while (payload_read_name()) {
      uint64_t size = payload_read_size();
      while (size > 0) {
        uint64_t take = size < sizeof piece ? size : sizeof piece;
        payload_read(piece, take);
        size -= take;
      }
    }
  }
  // Walks the whole archive, checking each entry against the expectation.
  static void expect_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& entry : entries) {
      ASSERT_TRUE(payload_read_name());
      EXPECT_EQ(name(), entry.first);
      uint64_t size = payload_read_size();
      ASSERT_EQ(size, entry.second.size());
      EXPECT_TRUE(read(size) == entry.second) << entry.first;
    }
    EXPECT_FALSE(payload_read_name());
  }
};

TEST_P(Reader, NoDecompressionBeforeTheFirstReadAndNoneForAnEmptyRead) {
  open(payload_resource_bytes(zstd_raw_frame(archive_of({{"main.dll", pattern(10)}}))));
  uint64_t before = payload_decompress_calls;
  EXPECT_EQ(unpack_started, 1);
  payload_read(nullptr, 0);
  EXPECT_EQ(payload_decompress_calls, before);
  expect_entries({{"main.dll", pattern(10)}});
  EXPECT_EQ(payload_decompress_calls, before + 1);
  // All input is consumed now; an empty read still makes no call and no error.
  payload_read(nullptr, 0);
  EXPECT_EQ(payload_decompress_calls, before + 1);
}

TEST_P(Reader, FieldsAndContentStraddlingWindowEdges) {
  // Entry 1's content is sized so that entry 2's first name unit starts at the last
  // byte of the first window (odd offset), entry 3's size field straddles the second
  // window edge, and entry 3's content spans two windows.
  const size_t header1 = 2 * 8 + 2 + 8;  // "main.dll", zero unit, size
  std::string first = pattern(window - 1 - header1, 1);
  std::string archive = archive_entry(u"main.dll", first);
  ASSERT_EQ(archive.size(), window - 1);
  std::string second = pattern(window - 1 - (2 * 5 + 2 + 8) - (2 * 5 + 2) - 3, 2);
  archive += archive_entry(u"b.txt", second);
  size_t size_field_at = archive.size() + 2 * 5 + 2;
  EXPECT_LT(size_field_at, 2 * window);
  EXPECT_GT(size_field_at + 8, 2 * window);
  std::string third = pattern(300000, 3);
  archive += archive_entry(u"c.bin", third) + archive_terminator();
  open(payload_resource_bytes(zstd_raw_frame(archive)));
  expect_entries({{"main.dll", first}, {"b.txt", second}, {"c.bin", third}});
}

TEST_P(Reader, TerminatorAtTheEndOfAWindowEndsWithoutAnotherCall) {
  std::string content = pattern(window - (2 * 4 + 2 + 8) - 2, 4);
  std::string archive = archive_of({{"a.dl", content}});
  ASSERT_EQ(archive.size(), window);
  std::string frames = frame_in_blocks(archive + pattern(5000, 5), window);  // the rest never read
  frames += "\xde\xad\xbe\xef";  // begins no frame: never reached
  open(payload_resource_bytes(frames));
  uint64_t before = payload_decompress_calls;
  expect_entries({{"a.dl", content}});
  EXPECT_EQ(payload_decompress_calls, before + 1);
}

// A call that fills the window exactly may leave output inside the library even
// though all input is consumed; the next read must ask the library once more
// instead of failing at once. This library version holds back the last input byte
// while it still has output, so the case is seen here as a frame that ends exactly
// with a full window: the further call is made, yields nothing, and only then does
// the read fail.
TEST_P(Reader, FullWindowAtTheEndOfInputGetsOneMoreCallBeforeFailing) {
  std::string content = pattern(window + 100, 6);
  std::string archive = archive_of({{"m", content}});
  // A first frame ends just after the size field; a second one holds the next
  // 131,071 archive bytes raw and one more as an RLE block: exactly one window,
  // the frame's last byte being its RLE byte.
  const size_t head = 2 + 2 + 8;
  std::string frames = zstd_raw_frame(archive.substr(0, head));
  std::string second =
      zstd_frame_header(ZstdFrameOptions(), 0) +
      zstd_raw_block(archive.substr(head, window - 1), false) +
      zstd_rle_block(static_cast<unsigned char>(archive[head + window - 1]), 1, true);
  {
    ZSTD_DStream* stream = ZSTD_createDStream();
    std::string out(window, '\0');
    ZSTD_inBuffer in = {second.data(), second.size(), 0};
    ZSTD_outBuffer o = {&out[0], out.size(), 0};
    ASSERT_FALSE(ZSTD_isError(ZSTD_decompressStream(stream, &o, &in)));
    ASSERT_EQ(o.pos, window);
    ASSERT_EQ(in.pos, in.size);
    ZSTD_freeDStream(stream);
  }
  // No trailer: the input ends with the second frame.
  open(payload_resource_bytes(frames + second, false));
  ASSERT_TRUE(payload_read_name());
  ASSERT_EQ(payload_read_size(), content.size());
  uint64_t before = payload_decompress_calls;
  std::string out(content.size(), '\0');
  EXPECT_STOPS_WITH(payload_read(&out[0], out.size()), exit_code_error);
  // One call for the second frame, one more because it filled the window.
  EXPECT_EQ(payload_decompress_calls, before + 2);
  EXPECT_EQ(out.substr(0, window), content.substr(0, window));
}

// The usual shape of that situation: the library keeps output back across calls and
// the read continues through it.
TEST_P(Reader, OutputHeldBackByTheLibraryIsDelivered) {
  std::string content = pattern(window + 100, 6);
  open(payload_resource_bytes(frame_in_blocks(archive_of({{"m", content}}), window), false));
  expect_entries({{"m", content}});
}

TEST_P(Reader, ArchiveSplitAcrossFramesAndSkippableFrames) {
  std::string content = pattern(70000, 7);
  std::string archive =
      archive_of({{"main.dll", content}, {"dir\\empty", ""}, {"x", pattern(3, 8)}});
  // Split inside the first entry's name, and again inside its content.
  ZstdFrameOptions small_window;
  small_window.window_descriptor = 0x50;
  small_window.block_size = 1000;
  std::string frames = zstd_skippable_frame(0, std::string(10, '\xab')) +
                       zstd_raw_frame(archive.substr(0, 5)) + zstd_skippable_frame(0, "") +
                       zstd_raw_frame(archive.substr(5, 40000 - 5), small_window) +
                       zstd_raw_frame(archive.substr(40000));
  open(payload_resource_bytes(frames));
  expect_entries({{"main.dll", content}, {"dir\\empty", ""}, {"x", pattern(3, 8)}});
}

TEST_P(Reader, TrailerIsNeverRead) {
  std::string garbage_trailer(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10));
  open(payload_resource_bytes(zstd_raw_frame(archive_of({{"main.dll", pattern(99)}})), false) +
       garbage_trailer);
  expect_entries({{"main.dll", pattern(99)}});
}

TEST_P(Reader, NameOf1023UnitsIsReadWhole) {
  std::string long_name(1023, 'n');
  open(payload_resource_bytes(zstd_raw_frame(archive_of({{long_name, pattern(1)}}))));
  expect_entries({{long_name, pattern(1)}});
  EXPECT_EQ(entry_name[1023], 0);
}

// A name that could lead out of the target directory is damage, never a path.
TEST_P(Reader, NamesThatWouldLeaveTheTargetDirectoryAreRefused) {
  const char* refused[] = {
      "..",    "..\\x", "a\\..\\..\\x", "a/../x", ".",  "a\\.\\b", "\\x",   "\\\\server\\x", "C:x",
      "C:\\x", "a:b",   "a\\\\b",       "a\\",    "a/", ".. \\x",  "a\\b.", "x\\... "};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    open(payload_resource_bytes(zstd_raw_frame(archive_of({{name, pattern(3)}}))));
    EXPECT_STOPS_WITH(walk_all(), exit_code_error);
  }
  open(payload_resource_bytes(
      zstd_raw_frame(archive_of({{"a.b\\c d\\.hidden\\x..y", pattern(3)}}))));
  expect_entries({{"a.b\\c d\\.hidden\\x..y", pattern(3)}});
}

// Every damaged payload ends with the decode error (exit code 2), never more.
TEST_P(Reader, DamagedStreamsStopWithTheDecodeError) {
  std::string good = archive_of({{"main.dll", pattern(1000)}});
  std::string frame = zstd_raw_frame(good);
  ZstdFrameOptions large_window;
  large_window.window_descriptor = 0x90;
  ZstdFrameOptions with_dictionary;
  with_dictionary.dictionary_id_bytes = 1;
  with_dictionary.dictionary_id = 7;
  ZstdFrameOptions bad_checksum;
  bad_checksum.checksum = true;
  bad_checksum.corrupt_checksum = true;

  struct damaged_case {
    const char* what;
    std::string frames;
  };
  const damaged_case cases[] = {
      {"frame cut short", frame.substr(0, 500)},
      {"frame ends before the terminator", zstd_raw_frame(good.substr(0, good.size() - 2))},
      {"frame ends inside content", zstd_raw_frame(good.substr(0, 300))},
      {"window above 2^27", zstd_raw_frame(good, large_window)},
      {"dictionary id in the header", zstd_raw_frame(good, with_dictionary)},
      {"checksum mismatch", zstd_raw_frame(good, bad_checksum)},
      {"garbage after the magic", pattern(64, 9)},
      {"nothing after the magic", ""},
      {"name of 1024 units", zstd_raw_frame(archive_of({{std::string(1024, 'x'), pattern(1)}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open(payload_resource_bytes(c.frames, false));
    EXPECT_STOPS_WITH(walk_all(), exit_code_error);
  }
}

// Many more windows than the ring holds, read in pieces of every awkward size: the
// decoding thread waits for free windows again and again, the ring wraps around.
TEST_P(Reader, ArchiveLongerThanTheRing) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 12; i++) {
    entries.push_back({"f" + std::to_string(i),
                       pattern(static_cast<size_t>(i) * 67 * 1024 + static_cast<size_t>(i) * 3 + 1,
                               static_cast<unsigned>(i + 20))});
  }
  std::string archive = archive_of(entries);
  ASSERT_GT(archive.size(), 2 * decode_ahead_windows * window);
  // Blocks of an odd size, so that no window edge falls on an entry's edge.
  open(payload_resource_bytes(frame_in_blocks(archive, 100003)));
  expect_entries(entries);
}

// Damage far into the stream stops the read that reaches it, after exactly the
// bytes that the calls before the failing one produced were handed out, however far
// the decoding thread had run ahead.
TEST_P(Reader, DamageFarIntoTheStreamStopsAfterTheBytesBeforeIt) {
  std::string content = pattern(3 * decode_ahead_windows * window, 31);
  std::string frame = frame_in_blocks(archive_of({{"main.dll", content}}), window);
  // Block headers sit every window + 3 bytes after the 6-byte frame header; the
  // 25th becomes a reserved block type, which the decoder refuses.
  frame[6 + 25 * (window + 3)] |= 0x06;
  // What the library itself produces before it fails, in the reader's windows.
  uint64_t produced = 0;
  {
    ZSTD_DStream* stream = ZSTD_createDStream();
    std::string out(window, '\0');
    ZSTD_inBuffer in = {frame.data(), frame.size(), 0};
    for (;;) {
      ZSTD_outBuffer o = {&out[0], out.size(), 0};
      if (ZSTD_isError(ZSTD_decompressStream(stream, &o, &in))) break;
      produced += o.pos;
    }
    ZSTD_freeDStream(stream);
  }
  ASSERT_GT(produced, 20 * window);
  ASSERT_LT(produced, content.size());
  open(payload_resource_bytes(frame));
  ASSERT_TRUE(payload_read_name());
  ASSERT_EQ(payload_read_size(), content.size());
  // The name, its zero unit and the size came first: 16 + 2 + 8 bytes.
  std::string got = read(produced - 26);
  EXPECT_TRUE(got == content.substr(0, got.size()));
  unsigned char one = 0;
  EXPECT_STOPS_WITH(payload_read(&one, 1), exit_code_error);
}

// Decoding ahead can also begin after the reader has made calls of its own, with a
// window partly handed out.
TEST_P(Reader, DecodingAheadFromTheMiddleOfAWindow) {
  std::string first = pattern(3 * window + 5, 41);
  std::string second = pattern(70000, 42);
  open(payload_resource_bytes(
      frame_in_blocks(archive_of({{"main.dll", first}, {"x\\y", second}}), 50000)));
  ASSERT_TRUE(payload_read_name());
  ASSERT_EQ(payload_read_size(), first.size());
  std::string head = read(1000);
  payload_reader_decode_ahead();  // a second request changes nothing
  EXPECT_TRUE(head + read(first.size() - 1000) == first);
  ASSERT_TRUE(payload_read_name());
  EXPECT_EQ(name(), "x\\y");
  EXPECT_EQ(payload_read_size(), second.size());
  EXPECT_TRUE(read(second.size()) == second);
  EXPECT_FALSE(payload_read_name());
}

// The parent closes the reader once it has the terminator, while the thread may be
// waiting for a free window far ahead; closing stops it, and the next reader works.
TEST_P(Reader, ClosingStopsADecodingThreadThatRanAhead) {
  std::string content = pattern(2 * decode_ahead_windows * window, 51);
  std::string resource =
      payload_resource_bytes(zstd_raw_frame(archive_of({{"main.dll", content}})));
  for (int round = 0; round < 3; round++) {
    open(resource);
    ASSERT_TRUE(payload_read_name());
    EXPECT_EQ(name(), "main.dll");
    payload_reader_close();
  }
  open(resource);
  expect_entries({{"main.dll", content}});
}

// Content taken where it lies: whole pieces inside the window come in place, a
// piece that crosses the window's end is refused without consuming anything and
// is then read as usual; the bytes are the archive's either way.
TEST_P(Reader, ContentInPlaceWhereItLiesWhole) {
  std::string content = pattern(2 * window + 777, 61);
  open(payload_resource_bytes(
      zstd_raw_frame(archive_of({{"main.dll", content}, {"next", pattern(5, 62)}}))));
  ASSERT_TRUE(payload_read_name());
  ASSERT_EQ(payload_read_size(), content.size());
  const uint64_t piece = 32768;
  uint64_t done = 0, in_place = 0, gathered = 0;
  std::string got;
  while (done < content.size()) {
    uint64_t take = std::min<uint64_t>(piece, content.size() - done);
    const unsigned char* where = payload_read_in_place(take);
    if (where != nullptr) {
      got.append(reinterpret_cast<const char*>(where), take);
      in_place++;
    } else {
      got += read(take);
      gathered++;
    }
    done += take;
  }
  // A refused piece consumed nothing: otherwise bytes would be missing here.
  EXPECT_TRUE(got == content);
  // The name and size (16 + 2 + 8 bytes) shift every piece off the window edges:
  // the pieces that cross the two edges are gathered, the others come in place.
  EXPECT_EQ(gathered, 2u);
  EXPECT_EQ(in_place, 7u);
  ASSERT_TRUE(payload_read_name());
  EXPECT_EQ(name(), "next");
  EXPECT_EQ(payload_read_size(), 5u);
  EXPECT_TRUE(read(5) == pattern(5, 62));
  EXPECT_FALSE(payload_read_name());
}

INSTANTIATE_TEST_SUITE_P(Calls, Reader, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "DecodedAhead" : "MadeByTheReader";
                         });

}  // namespace
