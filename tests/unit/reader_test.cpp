// The payload stream reader against hand-made frames of raw blocks, which put the
// 128 KiB window edges exactly where each case needs them.
#include <string.h>
#include <zstd.h>

#include <algorithm>
#include <string>

#include "base/process_end.h"
#include "payload/reader.h"
#include "tests/unit/frames.h"
#include "tests/unit/stop_seam.h"

namespace {

const uint64_t window = payload_window_size;

class Reader : public testing::Test {
 protected:
  bytes payload_;
  // Opens the reader over a whole resource (magic included), as the launcher does.
  void open(const bytes& resource) {
    payload_ = resource;
    payload_reader_close();  // a case that stopped midway left its reader open
    payload_reader_open(payload_.data() + 3, payload_.size() - 3);
  }
  void TearDown() override {
    payload_reader_close();
  }
  static std::string name() {
    std::string out;
    for (size_t i = 0; entry_name[i] != 0; i++) out.push_back(static_cast<char>(entry_name[i]));
    return out;
  }
  static bytes read(uint64_t count) {
    bytes out(count);
    payload_read(out.data(), count);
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
  static void expect_entries(const std::vector<std::pair<std::string, bytes>>& entries) {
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

TEST_F(Reader, NoDecompressionBeforeTheFirstReadAndNoneForAnEmptyRead) {
  bytes archive = archive_entry("main.dll", pattern(10));
  append(archive, terminator());
  open(with_trailer(raw_frame(archive)));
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

TEST_F(Reader, FieldsAndContentStraddlingWindowEdges) {
  // Entry 1's content is sized so that entry 2's first name unit starts at the last
  // byte of the first window (odd offset), entry 3's size field straddles the second
  // window edge, and entry 3's content spans two windows.
  const size_t header1 = 2 * 8 + 2 + 8;  // "main.dll", zero unit, size
  bytes first = pattern(window - 1 - header1, 1);
  bytes archive = archive_entry("main.dll", first);
  ASSERT_EQ(archive.size(), window - 1);
  bytes second = pattern(window - 1 - (2 * 5 + 2 + 8) - (2 * 5 + 2) - 3, 2);
  append(archive, archive_entry("b.txt", second));
  size_t size_field_at = archive.size() + 2 * 5 + 2;
  EXPECT_LT(size_field_at, 2 * window);
  EXPECT_GT(size_field_at + 8, 2 * window);
  bytes third = pattern(300000, 3);
  append(archive, archive_entry("c.bin", third));
  append(archive, terminator());
  open(with_trailer(raw_frame(archive)));
  expect_entries({{"main.dll", first}, {"b.txt", second}, {"c.bin", third}});
}

TEST_F(Reader, TerminatorAtTheEndOfAWindowEndsWithoutAnotherCall) {
  bytes content = pattern(window - (2 * 4 + 2 + 8) - 2, 4);
  bytes archive = archive_entry("a.dl", content);
  append(archive, terminator());
  ASSERT_EQ(archive.size(), window);
  bytes frame_content = archive;
  append(frame_content, pattern(5000, 5));  // never read
  bytes frames = raw_frame(frame_content, window);
  append(frames, bytes{0xde, 0xad, 0xbe, 0xef});  // begins no frame: never reached
  open(with_trailer(frames));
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
TEST_F(Reader, FullWindowAtTheEndOfInputGetsOneMoreCallBeforeFailing) {
  bytes content = pattern(window + 100, 6);
  bytes archive = archive_entry("m", content);
  append(archive, terminator());
  // A first frame ends just after the size field; a second one holds the next
  // 131,071 archive bytes raw and one more as an RLE block: exactly one window,
  // the frame's last byte being its RLE byte.
  const size_t head = 2 + 2 + 8;
  bytes frames = raw_frame(bytes(archive.begin(), archive.begin() + head));
  bytes second = raw_frame(bytes(archive.begin() + head, archive.begin() + head + window - 1));
  second[6] &= static_cast<unsigned char>(~1u);  // that raw block is not the last one
  uint32_t rle_header = 1u | (1u << 1) | (1u << 3);
  append(second, bytes{static_cast<unsigned char>(rle_header), 0, 0, archive[head + window - 1]});
  {
    ZSTD_DStream* stream = ZSTD_createDStream();
    bytes out(window);
    ZSTD_inBuffer in = {second.data(), second.size(), 0};
    ZSTD_outBuffer o = {out.data(), out.size(), 0};
    ASSERT_FALSE(ZSTD_isError(ZSTD_decompressStream(stream, &o, &in)));
    ASSERT_EQ(o.pos, window);
    ASSERT_EQ(in.pos, in.size);
    ZSTD_freeDStream(stream);
  }
  append(frames, second);
  bytes resource = {'V', 'Y', 'Q'};
  append(resource, frames);  // no trailer: the input ends with the second frame
  open(resource);
  ASSERT_TRUE(payload_read_name());
  ASSERT_EQ(payload_read_size(), content.size());
  uint64_t before = payload_decompress_calls;
  bytes out(content.size());
  EXPECT_STOPS_WITH(payload_read(out.data(), out.size()), exit_code_error);
  // One call for the second frame, one more because it filled the window.
  EXPECT_EQ(payload_decompress_calls, before + 2);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + window, content.begin()));
}

// The usual shape of that situation: the library keeps output back across calls and
// the read continues through it.
TEST_F(Reader, OutputHeldBackByTheLibraryIsDelivered) {
  bytes content = pattern(window + 100, 6);
  bytes archive = archive_entry("m", content);
  append(archive, terminator());
  bytes resource = {'V', 'Y', 'Q'};
  append(resource, raw_frame(archive, window));
  open(resource);
  expect_entries({{"m", content}});
}

TEST_F(Reader, ArchiveSplitAcrossFramesAndSkippableFrames) {
  bytes content = pattern(70000, 7);
  bytes archive = archive_entry("main.dll", content);
  append(archive, archive_entry("dir\\empty", bytes()));
  append(archive, archive_entry("x", pattern(3, 8)));
  append(archive, terminator());
  // Split inside the first entry's name, and again inside its content.
  bytes frames = skippable_frame(10);
  append(frames, raw_frame(bytes(archive.begin(), archive.begin() + 5)));
  append(frames, skippable_frame(0));
  append(frames, raw_frame(bytes(archive.begin() + 5, archive.begin() + 40000), 1000, 0x50));
  append(frames, raw_frame(bytes(archive.begin() + 40000, archive.end())));
  open(with_trailer(frames));
  expect_entries({{"main.dll", content}, {"dir\\empty", bytes()}, {"x", pattern(3, 8)}});
}

TEST_F(Reader, TrailerIsNeverRead) {
  bytes archive = archive_entry("main.dll", pattern(99));
  append(archive, terminator());
  bytes garbage = {'V', 'Y', 'Q'};
  append(garbage, raw_frame(archive));
  append(garbage, bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  open(garbage);
  expect_entries({{"main.dll", pattern(99)}});
}

TEST_F(Reader, NameOf1023UnitsIsReadWhole) {
  std::string long_name(1023, 'n');
  bytes archive = archive_entry(long_name, pattern(1));
  append(archive, terminator());
  open(with_trailer(raw_frame(archive)));
  expect_entries({{long_name, pattern(1)}});
  EXPECT_EQ(entry_name[1023], 0);
}

// A name that could lead out of the target directory is damage, never a path.
TEST_F(Reader, NamesThatWouldLeaveTheTargetDirectoryAreRefused) {
  const char* refused[] = {
      "..",    "..\\x", "a\\..\\..\\x", "a/../x", ".",  "a\\.\\b", "\\x",   "\\\\server\\x", "C:x",
      "C:\\x", "a:b",   "a\\\\b",       "a\\",    "a/", ".. \\x",  "a\\b.", "x\\... "};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    bytes archive = archive_entry(name, pattern(3));
    append(archive, terminator());
    open(with_trailer(raw_frame(archive)));
    EXPECT_STOPS_WITH(walk_all(), exit_code_error);
  }
  bytes archive = archive_entry("a.b\\c d\\.hidden\\x..y", pattern(3));
  append(archive, terminator());
  open(with_trailer(raw_frame(archive)));
  expect_entries({{"a.b\\c d\\.hidden\\x..y", pattern(3)}});
}

// Every damaged payload ends with the decode error (exit code 2), never more.
TEST_F(Reader, DamagedStreamsStopWithTheDecodeError) {
  bytes good = archive_entry("main.dll", pattern(1000));
  append(good, terminator());
  bytes frame = raw_frame(good);

  struct damaged_case {
    const char* what;
    bytes frames;
  };
  std::vector<damaged_case> cases;
  cases.push_back({"frame cut short", bytes(frame.begin(), frame.begin() + 500)});
  cases.push_back(
      {"frame ends before the terminator", raw_frame(bytes(good.begin(), good.end() - 2))});
  cases.push_back(
      {"frame ends inside content", raw_frame(bytes(good.begin(), good.begin() + 300))});
  cases.push_back({"window above 2^27", raw_frame(good, 131072, 0x90)});
  bytes with_dictionary = {0x28, 0xB5, 0x2F, 0xFD, 0x01, 0x88, 0x07};
  {
    bytes rest = raw_frame(good);
    with_dictionary.insert(with_dictionary.end(), rest.begin() + 6, rest.end());
  }
  cases.push_back({"dictionary id in the header", with_dictionary});
  bytes bad_checksum = raw_frame(good, 131072, 0x88, 0x04);
  append(bad_checksum, bytes{1, 2, 3, 4});
  cases.push_back({"checksum mismatch", bad_checksum});
  cases.push_back({"garbage after the magic", pattern(64, 9)});
  cases.push_back({"nothing after the magic", bytes()});
  std::string too_long(1024, 'x');
  bytes long_archive = archive_entry(too_long, pattern(1));
  append(long_archive, terminator());
  cases.push_back({"name of 1024 units", raw_frame(long_archive)});

  for (const auto& c : cases) {
    bytes resource = {'V', 'Y', 'Q'};
    append(resource, c.frames);
    SCOPED_TRACE(c.what);
    open(resource);
    EXPECT_STOPS_WITH(walk_all(), exit_code_error);
  }
}

}  // namespace
