// The frame index as the launcher finds it, and the writer's frame plan: a
// good index is taken as it stands, every damaged or inconsistent one is not
// used at all; the plan cuts where the frame size says and only where the
// launcher can begin a frame.
#include <string>
#include <vector>

#include "payload/format.h"
#include "payload/frames/frame_index.h"
#include "payload/frames/frame_plan.h"
#include "tests/support/indexed_payload.h"
#include "tests/unit/stop_seam.h"

namespace {

using namespace kaprix_test;

// main.dll, three small files and one across several frames.
std::string sample_archive() {
  return archive_entry(u"main.dll", pattern(300, 1)) + archive_entry(u"a.txt", pattern(5000, 2)) +
         archive_entry(u"b\\c.bin", pattern(70000, 3)) + archive_entry(u"d.txt", "") +
         archive_entry(u"e.dat", pattern(9, 4)) + archive_terminator();
}

// After the first name, at b\c.bin's name, twice inside its content, at e.dat.
IndexedPayload sample_payload() {
  const std::string archive = sample_archive();
  const uint64_t first = 2 * 9;  // "main.dll" and its zero unit
  const uint64_t b = first + 8 + 300 + (2 * 6 + 8 + 5000);
  const uint64_t e = b + 2 * 8 + 8 + 70000 + 2 * 6 + 8;
  return cut_archive(archive, {0, first, b, b + 30000, b + 60000, e});
}

bool find(const std::string& resource, frame_index* index) {
  return payload_find_frame_index(reinterpret_cast<const unsigned char*>(resource.data()),
                                  resource.size(), index);
}

TEST(FrameIndex, AGoodIndexIsTakenAsItStands) {
  const IndexedPayload payload = sample_payload();
  const std::string resource = indexed_resource(payload);
  frame_index index;
  ASSERT_TRUE(find(resource, &index));
  ASSERT_EQ(index.count, payload.records.size());
  EXPECT_EQ(index.archive_size, sample_archive().size());
  EXPECT_EQ(index.resource, reinterpret_cast<const unsigned char*>(resource.data()));
  uint64_t frames_end = 3;
  for (const std::string& f : payload.frames) frames_end += f.size();
  EXPECT_EQ(index.frames_end, frames_end);
  for (uint64_t i = 0; i < index.count; i++) {
    indexed_frame frame;
    frame_index_get(&index, i, &frame);
    const IndexRecord& r = payload.records[i];
    EXPECT_EQ(frame.offset, r.offset) << i;
    EXPECT_EQ(frame.end, i + 1 < index.count ? payload.records[i + 1].offset : frames_end) << i;
    EXPECT_EQ(frame.archive_offset, r.archive_offset) << i;
    EXPECT_EQ(frame.archive_end,
              i + 1 < index.count ? payload.records[i + 1].archive_offset : index.archive_size);
    EXPECT_EQ(frame.entry, r.entry) << i;
    EXPECT_EQ(frame.entry_offset, r.entry_offset) << i;
  }
  // Entries as the archive has them: frame 3 and 4 lie inside b\c.bin.
  EXPECT_EQ(payload.records[1].entry, 0u);
  EXPECT_EQ(payload.records[1].entry_offset, 18u);
  EXPECT_EQ(payload.records[3].entry, 2u);
  EXPECT_EQ(payload.records[3].entry_offset, 30000u);
  EXPECT_EQ(payload.records[5].entry, 4u);

  // The same from only the bytes after the frames, as the lister reads it.
  const size_t tail = resource.size() - index.frames_end;
  frame_index from_tail;
  ASSERT_TRUE(frame_index_parse_tail(
      reinterpret_cast<const unsigned char*>(resource.data()) + index.frames_end, tail,
      resource.size(), &from_tail));
  EXPECT_EQ(from_tail.count, index.count);
  EXPECT_EQ(from_tail.frames_end, index.frames_end);
  EXPECT_EQ(from_tail.resource, nullptr);
}

// Changes to a good payload, each of which makes the index unusable; the ones
// that change records keep the checksum right, so the record checks decide.
struct index_damage {
  const char* what;
  void (*change)(IndexedPayload* payload);
  bool raw;  // true: the bytes are changed after they are put together
  void (*change_bytes)(std::string* resource, uint64_t index_start);
};

void nothing(IndexedPayload*) {}
void no_bytes(std::string*, uint64_t) {}

const index_damage damages[] = {
    {"first frame not right after the magic", [](IndexedPayload* p) { p->records[0].offset = 4; },
     false, no_bytes},
    {"first frame not at archive offset 0",
     [](IndexedPayload* p) { p->records[0].archive_offset = 1; }, false, no_bytes},
    {"first frame not at the first entry's name",
     [](IndexedPayload* p) { p->records[0].entry_offset = 2; }, false, no_bytes},
    {"frames not in order",
     [](IndexedPayload* p) { std::swap(p->records[2].offset, p->records[3].offset); }, false,
     no_bytes},
    {"a frame of no compressed bytes",
     [](IndexedPayload* p) { p->records[2].offset = p->records[1].offset; }, false, no_bytes},
    {"archive offsets not rising",
     [](IndexedPayload* p) { p->records[3].archive_offset = p->records[2].archive_offset; }, false,
     no_bytes},
    {"the last frame beyond the archive's end",
     [](IndexedPayload* p) { p->archive_size = p->records.back().archive_offset; }, false,
     no_bytes},
    {"the last frame beyond the index",
     [](IndexedPayload* p) {
       p->between = "";
       p->records.back().offset += 1u << 20;
     },
     false, no_bytes},
    {"entries falling", [](IndexedPayload* p) { p->records[5].entry = 1; }, false, no_bytes},
    {"inside one entry, offsets not moving with the archive",
     [](IndexedPayload* p) { p->records[4].entry_offset += 1; }, false, no_bytes},
    {"an entry said to go on that began before the frame before",
     [](IndexedPayload* p) { p->records[5].entry_offset = 70000; }, false, no_bytes},
    {"checksum", nothing, true, [](std::string* r, uint64_t at) { (*r)[at + 8 + 40] ^= 1; }},
    {"tag", nothing, true, [](std::string* r, uint64_t) { (*r)[r->size() - 10 - 44 - 1] = 'Y'; }},
    {"count of none", nothing, true,
     [](std::string* r, uint64_t) { r->replace(r->size() - 10 - 44 - 8, 4, le32(0)); }},
    {"count larger than the bytes before it", nothing, true,
     [](std::string* r, uint64_t) { r->replace(r->size() - 10 - 44 - 8, 4, le32(1000000)); }},
    {"count above the launcher's limit", nothing, true,
     [](std::string* r, uint64_t) {
       r->replace(r->size() - 10 - 44 - 8, 4, le32(payload_index_max_frames + 1));
     }},
    {"frame magic", nothing, true, [](std::string* r, uint64_t at) { (*r)[at] ^= 1; }},
    {"content size field", nothing, true, [](std::string* r, uint64_t at) { (*r)[at + 4] ^= 1; }},
    {"no fingerprint frame after it", nothing, true,
     [](std::string* r, uint64_t) { (*r)[r->size() - 10 - 44] ^= 1; }},
    {"trailer's count", nothing, true, [](std::string* r, uint64_t) { (*r)[r->size() - 1] = 1; }},
    {"cut to the trailer", nothing, true,
     [](std::string* r, uint64_t) { *r = r->substr(r->size() - 70); }},
};

TEST(FrameIndex, DamagedOrInconsistentIndexesAreNotUsed) {
  for (const index_damage& d : damages) {
    SCOPED_TRACE(d.what);
    IndexedPayload payload = sample_payload();
    d.change(&payload);
    std::string resource = indexed_resource(payload);
    uint64_t index_start = 3;
    for (const std::string& f : payload.frames) index_start += f.size();
    d.change_bytes(&resource, index_start + payload.between.size());
    frame_index index;
    EXPECT_FALSE(find(resource, &index));
    EXPECT_EQ(index.count, 0u);
    EXPECT_EQ(index.records, nullptr);
  }
  // Without any index, or with bytes too few for one: nothing found either.
  frame_index index;
  EXPECT_FALSE(find(raw_payload(archive_entry(u"main.dll", "x")), &index));
  EXPECT_FALSE(find("VYQ", &index));
  EXPECT_FALSE(payload_find_frame_index(nullptr, 0, &index));
}

// The plan of a frame size of 65,536 for entries of four-unit names (ten bytes
// with the zero unit, eighteen with the size field).
struct plan_case {
  const char* what;
  bool first_name_alone;
  std::vector<uint64_t> sizes;
  std::vector<std::vector<uint64_t>> cuts;  // archive offset, entry, entry offset
};

void record_cut(void* context, uint64_t archive_offset, uint64_t entry, uint64_t entry_offset) {
  static_cast<std::vector<std::vector<uint64_t>>*>(context)->push_back(
      {archive_offset, entry, entry_offset});
}

TEST(FramePlan, CutsWhereTheFrameSizeSaysAndOnlyWhereAFrameCanBegin) {
  const uint64_t f = 65536;
  const plan_case cases[] = {
      {"the first name alone, the rest in one frame", true, {100, 40000}, {{0, 0, 0}, {10, 0, 10}}},
      {"an entry that does not fit begins the next frame",
       true,
       {100, 40000, 40000},
       {{0, 0, 0}, {10, 0, 10}, {40136, 2, 0}}},
      {"an entry longer than a frame gets frames of its own",
       true,
       {100, 200000, 10},
       {{0, 0, 0},
        {10, 0, 10},
        {118, 1, 0},
        {118 + f, 1, f},
        {118 + 2 * f, 1, 2 * f},
        {118 + 3 * f, 1, 3 * f}}},
      {"a long main library is cut after its size field's frame",
       true,
       {100000},
       {{0, 0, 0}, {10, 0, 10}, {10 + f, 0, 10 + f}}},
      {"a frame filled exactly: the next entry begins a frame",
       true,
       {100, f - 108 - 18, 1},
       {{0, 0, 0}, {10, 0, 10}, {f + 10, 2, 0}}},
      {"an entry of exactly two frames is not cut at its end",
       false,
       {10, 2 * f - 18, 5},
       {{0, 0, 0}, {28, 1, 0}, {28 + f, 1, f}, {28 + 2 * f, 2, 0}}},
      {"without the first name alone", false, {100, 5}, {{0, 0, 0}}},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint64_t>> cuts;
    frame_plan plan;
    frame_plan_start(&plan, f, c.first_name_alone, record_cut, &cuts);
    uint64_t archive = 2;
    for (uint64_t size : c.sizes) {
      frame_plan_entry(&plan, 10, size);
      archive += 18 + size;
    }
    frame_plan_finish(&plan);
    EXPECT_EQ(cuts, c.cuts);
    EXPECT_EQ(plan.position, archive);
  }
  // A frame size below the smallest is taken as the smallest.
  std::vector<std::vector<uint64_t>> cuts;
  frame_plan plan;
  frame_plan_start(&plan, 1000, false, record_cut, &cuts);
  EXPECT_EQ(plan.frame_size, frame_plan_min_size);
}

}  // namespace
