// Payload checker: accepts what the launcher accepts, and for what the
// launcher refuses says where (offset, entry) and why.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_frameHeaderSize: where a frame's first block begins
#include "pack_test_support.h"
#include "tools/pack/read/payload_list.h"
#include "tools/pack/write/entry_name.h"

#include <gtest/gtest.h>
#include <zstd.h>

namespace {

struct check_result {
  bool ok;
  std::string error;
  payload_listing listing;
};

check_result check(const bytes& payload) {
  byte_source source;
  source.memory = payload.data();
  source.size = payload.size();
  check_result r;
  r.ok = list_payload_bytes(source, 0, payload.size(), &r.listing, &r.error);
  return r;
}

bool has_warning(const payload_listing& l, const std::string& part) {
  for (const std::string& w : l.warnings)
    if (w.find(part) != std::string::npos) return true;
  return false;
}

const std::vector<std::pair<std::u16string, bytes>>& sample_entries() {
  static const std::vector<std::pair<std::u16string, bytes>> entries = {
      {u"main.dll", test_content(70000, 1)},
      {u"lib\\a.pyd", test_content(3, 2)},
      {u"lib\\empty", {}},
      {u"z.txt", test_content(200000, 3)}};
  return entries;
}

TEST(PayloadList, AcceptsFramesSplitAnywhere) {
  const bytes archive = archive_of(sample_entries());
  // After the first name (as the writer splits), inside a name unit, inside
  // a size field, inside content, right before the terminator.
  const std::vector<std::vector<std::size_t>> splits = {
      {}, {18}, {5}, {21}, {1000, 50000, 100000}, {archive.size() - 2}, {archive.size() - 1}};
  for (const auto& s : splits) {
    const check_result r = check(payload_from_archive(archive, s));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.listing.entries.size(), 4u);
    EXPECT_EQ(r.listing.entries[3].name, u"z.txt");
    EXPECT_EQ(r.listing.entries[3].size, 200000u);
    EXPECT_EQ(r.listing.frames.size(), s.size() + 1);
    EXPECT_EQ(r.listing.archive_bytes, archive.size());
    EXPECT_TRUE(r.listing.warnings.empty()) << r.listing.warnings[0];
  }
}

TEST(PayloadList, PassesOverSkippableFrames) {
  const bytes archive = archive_of(sample_entries());
  bytes p = payload_from_archive(archive, {18});
  // Insert a skippable frame between the two frames.
  const std::size_t first = ZSTD_findFrameCompressedSize(p.data() + 3, p.size() - 3);
  const bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 'n', 'o', 't', 'e'};
  p.insert(p.begin() + 3 + first, skippable.begin(), skippable.end());
  // Mend the trailer count so only the skippable frame is new.
  const std::uint64_t count = p.size() - 8;
  for (int i = 0; i < 8; ++i) p[p.size() - 8 + i] = static_cast<unsigned char>(count >> (8 * i));
  const check_result r = check(p);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.listing.frames.size(), 3u);
  EXPECT_TRUE(r.listing.frames[1].skippable);
  EXPECT_EQ(r.listing.entries.size(), 4u);
}

struct broken_case {
  const char* label;
  bytes payload;
  const char* why;
};

TEST(PayloadList, BrokenPayloadsSayWhereAndWhy) {
  const bytes archive = archive_of(sample_entries());
  const bytes good = payload_from_archive(archive, {18});
  const std::size_t first = ZSTD_findFrameCompressedSize(good.data() + 3, good.size() - 3);

  bytes flipped = good;
  flipped[3 + first + (good.size() - 3 - first) / 2] ^= 0x40;
  // The last byte of the main frame's checksum: the frame decodes, and the
  // damage shows only at its end.
  const std::size_t second =
      ZSTD_findFrameCompressedSize(good.data() + 3 + first, good.size() - 3 - first);
  bytes wrong_checksum = good;
  wrong_checksum[3 + first + second - 1] ^= 0x01;
  // The main frame's first block header given the reserved block type.
  bytes reserved_block = good;
  reserved_block[3 + first +
                 ZSTD_frameHeaderSize(good.data() + 3 + first, good.size() - 3 - first)] |= 0x06;
  bytes wrong_magic = good;
  wrong_magic[2] = 'q';
  bytes only_first(good.begin(), good.begin() + 3 + first);
  bytes no_frames_left = only_first;
  no_frames_left.insert(no_frames_left.end(), 10, 0);  // a trailer-like tail
  bytes half(good.begin(), good.begin() + good.size() / 2);
  bytes inside_header(good.begin(), good.begin() + 3 + first + 5);

  bytes no_terminator = archive;
  no_terminator.resize(archive.size() - 2);
  bytes long_name_archive;
  for (int i = 0; i < 1024; ++i) {
    long_name_archive.push_back('a');
    long_name_archive.push_back(0);
  }
  long_name_archive.insert(long_name_archive.end(), 10, 0);
  bytes exact_name_archive;
  for (int i = 0; i < 1023; ++i) {
    exact_name_archive.push_back('a');
    exact_name_archive.push_back(0);
  }
  exact_name_archive.insert(exact_name_archive.end(), 12, 0);  // zero unit, size 0, terminator

  const broken_case cases[] = {
      {"wrong magic", wrong_magic, "no payload header"},
      {"two bytes", bytes{'V', 'Y'}, "no payload header"},
      {"magic only", bytes{'V', 'Y', 'Q'}, "no Zstandard frame follows the header"},
      {"flipped byte", flipped, "does not match its checksum"},
      {"frame checksum changed", wrong_checksum, "does not match its checksum"},
      {"reserved block type", reserved_block, "does not decode near offset"},
      {"cut in half", half, "ends inside frame 2"},
      {"cut inside a frame header", inside_header, "ends inside the frame header"},
      {"first frame only", only_first, "inside the size of entry 1 \"main.dll\""},
      {"trailer where a frame should be", no_frames_left, "before the archive's terminator"},
      {"no terminator", payload_from_archive(no_terminator, {}),
       "where the name of entry 5 or the terminator"},
      {"name of 1024 units", payload_from_archive(long_name_archive, {}), "longer than 1023 units"},
      {"no entries", payload_from_archive(bytes{0, 0}, {}), "holds no entries"},
      {"window too large", payload_from_archive(archive, {}, 28), "window of 256 MiB"},
  };
  for (const broken_case& c : cases) {
    SCOPED_TRACE(c.label);
    const check_result r = check(c.payload);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.why), std::string::npos) << r.error;
  }
  // The error names the offset and the entry being read; the cut frame is
  // listed with the bytes that are there, not as an empty one.
  const check_result r = check(half);
  EXPECT_NE(r.error.find("inside the content of entry 4 \"z.txt\""), std::string::npos) << r.error;
  ASSERT_EQ(r.listing.frames.size(), 2u);
  EXPECT_TRUE(r.listing.frames[0].complete);
  EXPECT_FALSE(r.listing.frames[1].complete);
  EXPECT_EQ(r.listing.frames[1].size, half.size() - r.listing.frames[1].offset);

  // A checksum names the whole frame as the place: the damage can lie
  // anywhere in it.
  const check_result sum = check(flipped);
  const std::string frame_place = "frame 2 (from offset " + std::to_string(3 + first) + ")";
  EXPECT_NE(sum.error.find(frame_place), std::string::npos) << sum.error;
  EXPECT_NE(sum.error.find(
                "its content begins at archive offset 18, inside the size of entry 1 \"main.dll\""),
            std::string::npos)
      << sum.error;

  const check_result exact = check(payload_from_archive(exact_name_archive, {}));
  ASSERT_TRUE(exact.ok) << exact.error;
  EXPECT_EQ(exact.listing.entries[0].name.size(), 1023u);
}

TEST(PayloadList, WarnsAboutWhatTheLauncherIgnores) {
  const bytes archive = archive_of(sample_entries());
  bytes extra = archive;
  extra.insert(extra.end(), {1, 2, 3});
  const struct {
    const char* label;
    bytes payload;
    const char* warning;
  } cases[] = {
      {"bytes after the terminator", payload_from_archive(extra, {}),
       "3 archive bytes follow the terminator"},
      {"no trailer",
       [&] {
         bytes p = payload_from_archive(archive, {});
         p.resize(p.size() - 10);
         return p;
       }(),
       "no trailer"},
      {"wrong trailer count",
       [&] {
         bytes p = payload_from_archive(archive, {});
         p.back() = 1;
         return p;
       }(),
       "the trailer counts"},
      {"bad name", payload_from_archive(archive_of({{u"main.dll", {}}, {u"..\\up", {}}}), {}),
       "entry 2: name \"../up\""},
      {"repeated name",
       payload_from_archive(archive_of({{u"main.dll", {}}, {u"MAIN.DLL", {}}}), {}),
       "repeats an earlier name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const check_result r = check(c.payload);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(has_warning(r.listing, c.warning))
        << (r.listing.warnings.empty() ? "no warnings" : r.listing.warnings[0]);
  }
}

TEST(PayloadList, ChecksumFaultsCountOnlyBeforeTheTerminator) {
  // The launcher stops calling the decoder once it has the terminator. A
  // bad checksum found by the same call that delivers the terminator still
  // fails it; one found by a later call never reaches it.
  const bytes archive = archive_of(sample_entries());
  bytes p = payload_from_archive(archive, {});
  p[p.size() - 11] ^= 0xFF;  // last checksum byte, before the trailer
  check_result r = check(p);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("checksum"), std::string::npos) << r.error;

  bytes padded = archive;
  const bytes junk = test_content(400000, 9);
  padded.insert(padded.end(), junk.begin(), junk.end());
  p = payload_from_archive(padded, {});
  p[p.size() - 11] ^= 0xFF;
  r = check(p);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(has_warning(r.listing, "broken after the terminator"));
}

}  // namespace
