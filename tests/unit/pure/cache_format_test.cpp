// The cache folder's pure parts: finding the payload's fingerprint at the end of
// the resource, the completion record (written, read back, and refused in every
// damaged or forged form), and which names in a product folder are ours. The
// bytes are spelled out here, not taken from the format header: an independent
// check of it.
#include <string.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "payload/resources/fingerprint.h"
#include "raw_payload.h"
#include "unpack/cache/cache_format.h"

using namespace kaprix_test;

namespace {

typedef std::string bytes;

const unsigned char* data_of(const bytes& b) {
  return reinterpret_cast<const unsigned char*>(b.data());
}

std::u16string text16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

std::string text_of(const wchar16* text) {
  std::string out;
  for (size_t i = 0; text[i] != 0; i++) out.push_back(static_cast<char>(text[i]));
  return out;
}

// 32 bytes 0xA0, 0xA3, 0xA6 and so on in steps of 3; the fingerprint text checked below is the hex
// of the first eight, a0a3a6a9acafb2b5.
bytes digest_bytes() {
  bytes digest;
  for (int i = 0; i < 32; i++) digest.push_back(static_cast<char>(0xA0 + i * 3));
  return digest;
}

// "VYQ", some frame bytes, the fingerprint frame, the trailer.
bytes payload_with_fingerprint(const bytes& digest) {
  // The fingerprint frame is 44 bytes: the skippable magic 0x184D2A5B, a content size of 36, then
  // the tag "KXFP" (4 bytes) and the 32-byte digest.
  return payload_resource_bytes(std::string("\x28\xB5\x2F\xFD\x01\x02\x03", 7) + le32(0x184D2A5B) +
                                le32(36) + "KXFP" + digest);
}

TEST(PayloadFingerprint, FoundRightBeforeTheTrailer) {
  const bytes p = payload_with_fingerprint(digest_bytes());
  // Sizes: "VYQ" 3, the seven frame bytes, the 44-byte fingerprint frame and the 10-byte trailer.
  ASSERT_EQ(p.size(), 3u + 7 + 44 + 10);
  ASSERT_TRUE(payload_find_fingerprint(data_of(p), p.size()));
  EXPECT_EQ(memcmp(payload_fingerprint, digest_bytes().data(), 32), 0);
  EXPECT_EQ(text_of(payload_fingerprint_text), "a0a3a6a9acafb2b5");
}

TEST(PayloadFingerprint, AbsentOrDamagedGivesNone) {
  const bytes good = payload_with_fingerprint(digest_bytes());
  // Offset of the fingerprint frame: the 44 bytes right before the 10-byte trailer.
  const size_t frame = good.size() - 10 - 44;
  struct {
    const char* label;
    bytes payload;
  } cases[] = {
      {"no trailer", good.substr(0, good.size() - 10)},
      {"trailer count off by one",
       [&] {
         bytes p = good;
         // The trailer's count is a little-endian 64-bit value in the last 8 bytes, so this bumps
         // its lowest byte by one.
         p[p.size() - 8]++;
         return p;
       }()},
      {"trailer without its zero bytes",
       [&] {
         bytes p = good;
         // The first of the two zero bytes that open the trailer.
         p[p.size() - 10] = 1;
         return p;
       }()},
      {"another skippable magic",
       [&] {
         bytes p = good;
         // 0x5B becomes 0x50: still a skippable frame magic, but not the one the fingerprint frame
         // uses.
         p[frame] = 0x50;
         return p;
       }()},
      {"content size 37",
       [&] {
         bytes p = good;
         // Low byte of the frame's content size: 36 becomes 37.
         p[frame + 4] = 37;
         return p;
       }()},
      {"another tag",
       [&] {
         bytes p = good;
         // Bytes 8 to 11 of the frame hold "KXFP"; only its last letter changes.
         p[frame + 11] = 'Q';
         return p;
       }()},
      {"only the frame and the trailer, no magic before", good.substr(frame - 2)},
      {"empty", bytes()},
  };
  for (const auto& c : cases) {
    // A found fingerprint first, so that a miss must clear it.
    ASSERT_TRUE(payload_find_fingerprint(data_of(good), good.size()));
    EXPECT_FALSE(payload_find_fingerprint(data_of(c.payload), c.payload.size())) << c.label;
    // A miss must also leave the text empty, not the previous fingerprint's.
    EXPECT_EQ(payload_fingerprint_text[0], 0) << c.label;
  }
  // A null pointer is refused even with a nonzero size.
  EXPECT_FALSE(payload_find_fingerprint(nullptr, 100));
}

TEST(PayloadFingerprint, SmallestPayloadThatCanCarryOne) {
  // The magic, no frame at all, the fingerprint frame and the trailer.
  bytes p = payload_resource_bytes(le32(0x184D2A5B) + le32(36) + "KXFP" + digest_bytes());
  // 3 + 44 + 10 = 57 bytes is the smallest that can carry one; one byte fewer, cut from the front,
  // must be refused.
  ASSERT_EQ(p.size(), 3u + 44 + 10);
  EXPECT_TRUE(payload_find_fingerprint(data_of(p), p.size()));
  p.erase(0, 1);
  EXPECT_FALSE(payload_find_fingerprint(data_of(p), p.size()));
}

struct listed {
  std::u16string name;
  uint64_t size;
};

// A record as the launcher writes it, through the format's own writers.
bytes written_record(const bytes& digest, const std::vector<listed>& entries) {
  // Each put function returns how many bytes it wrote, so only that much of each fixed-size buffer
  // is kept.
  unsigned char header[cache_record_header_size];
  bytes out(reinterpret_cast<char*>(header), cache_record_put_header(header, data_of(digest)));
  for (const listed& e : entries) {
    // The entry writer is given a zero-terminated wchar16 name.
    std::vector<wchar16> name(e.name.begin(), e.name.end());
    name.push_back(0);
    unsigned char entry[cache_record_entry_max_size];
    out.append(reinterpret_cast<char*>(entry), cache_record_put_entry(entry, name.data(), e.size));
  }
  unsigned char end[cache_record_end_size];
  out.append(reinterpret_cast<char*>(end), cache_record_put_end(end, entries.size()));
  unsigned char hash[8];
  // The 8-byte hash covers everything before it, header, entries and end mark, starting from
  // cache_record_hash_start.
  cache_record_put_hash(hash, cache_record_hash(cache_record_hash_start, data_of(out), out.size()));
  out.append(reinterpret_cast<char*>(hash), 8);
  return out;
}

std::vector<listed> read_back(const bytes& record, const bytes& digest, bool* ok) {
  std::vector<listed> entries;
  cache_record_cursor cursor;
  *ok = cache_record_check(data_of(record), record.size(), data_of(digest), &cursor);
  if (!*ok) return entries;
  // 1024 units: the longest accepted name, 1023 units, plus its terminator.
  wchar16 name[1024];
  uint64_t size = 0;
  while (cache_record_next(&cursor, name, &size)) {
    std::u16string text;
    for (size_t i = 0; name[i] != 0; i++) text.push_back(static_cast<char16_t>(name[i]));
    entries.push_back({text, size});
  }
  return entries;
}

// Edge cases: size zero, the largest 64-bit size, a name with a surrogate pair, and the longest
// accepted name of 1023 units.
const std::vector<listed> sample_entries = {
    {u"app.dll", 20000000},
    {u"empty.txt", 0},
    {u"plugins\\platforms\\qwindows.dll", 1234567},
    {u"data\\\u00e9t\u00e9\\\U0001F600.bin", 0xFFFFFFFFFFFFFFFFull},
    {text16(std::string(1023, 'n')), 7},
};

TEST(CacheRecord, ReadsBackWhatWasWritten) {
  const bytes record = written_record(digest_bytes(), sample_entries);
  // Spelled out: the header, then the first entry as it lies in the file.
  EXPECT_EQ(record.substr(0, 8), std::string("KXCR\x01\x00\x00\x00", 8));
  EXPECT_EQ(record.substr(8, 32), digest_bytes());
  // "app.dll" as a 2-byte unit count 7, 14 bytes of UTF-16LE and an 8-byte size: 24 bytes right
  // after the 40-byte header.
  EXPECT_EQ(record.substr(40, 24),
            le16(7) + std::string("a\0p\0p\0.\0d\0l\0l\0", 14) + le64(20000000));
  // The end mark is the 10 bytes before the 8-byte hash: a zero unit count, then the entry count
  // 5.
  EXPECT_EQ(record.substr(record.size() - 18, 10), le16(0) + le64(5));

  bool ok = false;
  std::vector<listed> back = read_back(record, digest_bytes(), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(back.size(), sample_entries.size());
  for (size_t i = 0; i < back.size(); i++) {
    EXPECT_TRUE(back[i].name == sample_entries[i].name) << i;
    EXPECT_EQ(back[i].size, sample_entries[i].size) << i;
  }
}

TEST(CacheRecord, AnyChangedOrMissingByteIsRefused) {
  const bytes record = written_record(digest_bytes(), sample_entries);
  bool ok = true;
  // Each byte in turn gets its low bit flipped; any single flip, in header, digest, entries, end
  // mark or hash, must be refused.
  for (size_t i = 0; i < record.size(); i++) {
    bytes damaged = record;
    damaged[i] ^= 0x01;
    read_back(damaged, digest_bytes(), &ok);
    EXPECT_FALSE(ok) << "byte " << i << " flipped";
  }
  // Every proper prefix, down to the empty record.
  for (size_t length = 0; length < record.size(); length++) {
    read_back(record.substr(0, length), digest_bytes(), &ok);
    EXPECT_FALSE(ok) << "cut to " << length;
  }
  bytes longer = record;
  longer.push_back(0);
  read_back(longer, digest_bytes(), &ok);
  EXPECT_FALSE(ok) << "a byte appended";
  bytes other_digest = digest_bytes();
  other_digest[31] ^= 0x80;
  read_back(record, other_digest, &ok);
  EXPECT_FALSE(ok) << "another payload's fingerprint";
}

// A record rebuilt around forged parts, with a hash that fits: what someone who
// knows the format could plant.
bytes sealed(bytes body) {
  // The hash is recomputed over the forged body, so a refusal must come from the structure checks,
  // not from a hash mismatch.
  unsigned char hash[8];
  cache_record_put_hash(hash,
                        cache_record_hash(cache_record_hash_start, data_of(body), body.size()));
  body.append(reinterpret_cast<char*>(hash), 8);
  return body;
}

bytes header() {
  // 40 bytes, as the writer's header above: tag, version 1 as 32 bits, then the digest.
  return "KXCR" + le32(1) + digest_bytes();
}

// units_field is written as the length even when it disagrees with the name, to forge lengths that
// run past the entry.
bytes entry(const std::u16string& name, uint64_t size, size_t units_field) {
  bytes out = le16(static_cast<uint16_t>(units_field));
  for (char16_t unit : name) out += le16(unit);
  return out + le64(size);
}

bytes entry(const std::u16string& name, uint64_t size = 1) {
  return entry(name, size, name.size());
}

// A zero unit count marks the end, followed by the 64-bit entry count.
bytes end_mark(uint64_t count) {
  return le16(0) + le64(count);
}

TEST(CacheRecord, ForgedRecordsAreRefused) {
  struct {
    const char* label;
    bytes body;
    bool valid;
  } cases[] = {
      {"one plain entry (the control)", header() + entry(u"a.dll") + end_mark(1), true},
      {"no entries: no main library", header() + end_mark(0), false},
      {"count says two, one is there", header() + entry(u"a.dll") + end_mark(2), false},
      {"name climbing out", header() + entry(u"..\\evil.dll") + end_mark(1), false},
      {"name with a drive", header() + entry(u"C:evil.dll") + end_mark(1), false},
      {"name with a trailing dot", header() + entry(u"a\\b.") + end_mark(1), false},
      {"empty component", header() + entry(u"a\\\\b") + end_mark(1), false},
      {"zero unit inside a name", header() + entry(std::u16string(u"a\0b", 3)) + end_mark(1),
       false},
      {"name of 1024 units", header() + entry(text16(std::string(1024, 'x'))) + end_mark(1), false},
      {"name of 1023 units", header() + entry(text16(std::string(1023, 'x'))) + end_mark(1), true},
      {"entry reaching into the end mark", header() + entry(u"a.dll", 1, 40) + end_mark(1), false},
      {"version 2",
       [] {
         bytes b = header() + entry(u"a.dll") + end_mark(1);
         // Low byte of the 32-bit version that follows the four-byte tag.
         b[4] = 2;
         return b;
       }(),
       false},
      {"bytes between the end mark and the count",
       header() + entry(u"a.dll") + le16(0) + "\x09" + end_mark(1), false},
  };
  for (const auto& c : cases) {
    // Starts opposite to the expected answer, so the result must come from read_back setting it.
    bool ok = !c.valid;
    read_back(sealed(c.body), digest_bytes(), &ok);
    EXPECT_EQ(ok, c.valid) << c.label;
  }
}

TEST(CacheRecord, RandomDamageNeverReadsOutOfBounds) {
  // Run under the sanitizers on the host: whatever the bytes, the check stays
  // inside them. Damage is sealed with a fitting hash half of the time, so the
  // structure checks are reached too.
  const bytes record = written_record(digest_bytes(), sample_entries);
  // Fixed seed: every run tries the same 20000 damaged records.
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; round++) {
    // The body without its 8-byte hash, damaged and then resealed or not.
    bytes body = record.substr(0, record.size() - 8);
    int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; i++) {
      // Overwrite a byte, cut to a random length (possibly empty), or insert a byte.
      switch (random() % 3) {
        case 0:
          body[random() % body.size()] = static_cast<char>(random());
          break;
        case 1:
          body.resize(random() % (body.size() + 1));
          break;
        default:
          body.insert(random() % (body.size() + 1), 1, static_cast<char>(random()));
      }
      // Keeping the body non-empty stops random() % body.size() from dividing by zero in the next
      // change.
      if (body.empty()) body.push_back('\0');
    }
    // Odd rounds reseal the damage with a fitting hash.
    bytes input = (round % 2) ? sealed(body) : body;
    bool ok = false;
    std::vector<listed> back = read_back(input, digest_bytes(), &ok);
    if (ok) {
      // An accepted record never yields zero entries, matching the forged case that refuses a
      // record with no entries.
      EXPECT_FALSE(back.empty());
    }
  }
}

TEST(CacheNames, OnlyOurOwnNamesAreOurs) {
  struct {
    const char* name;
    bool ours;
    bool lock;
  } cases[] = {
      {"onefile_1.0.0.0_0123456789abcdef", true, false},
      {"onefile_1.0.0.0_0123456789abcdef.lock", true, true},
      {"onefile_2.1_0123456789abcdef.4242_133512345678901234", true, false},
      {"onefile_2.1_0123456789abcdef.4242_133512345678901234.lock", true, true},
      {"onefile_7_ffffffffffffffff", true, false},
      {"onefile__0123456789abcdef", false, false},         // no version
      {"onefile_1.0_0123456789ABCDEF", false, false},      // upper-case digits
      {"onefile_1.0_0123456789abcde", false, false},       // 15 digits
      {"onefile_1.0_0123456789abcdef0", false, false},     // 17 digits
      {"onefile_1.0_0123456789abcdef.lck", false, false},  // other suffix
      {"onefile_1.0_0123456789abcdef.lock.lock", false, false},
      {"onefile_1.0_0123456789abcdef.42", false, false},  // half a staging suffix
      {"onefile_1.0_0123456789abcdef.42_", false, false},
      {"onefile_1.0_0123456789abcdef.x42_1", false, false},
      {"onefile_1.0-beta_0123456789abcdef", false, false},  // not digits and dots
      {"onefile_4242_133512345678901234", false, false},    // a temp-mode folder
      {"Onefile_1.0_0123456789abcdef", false, false},
      {"settings.ini", false, false},
      {"", false, false},
      // The stable folder, its lock and the old version moved aside are never
      // the sweep's: only a start that holds the stable folder alone touches them.
      {"onefile_app", false, false},
      {"onefile_app.lock", false, false},
      {"onefile_app.old", false, false},
  };
  for (const auto& c : cases) {
    // ASCII widened unit by unit, then a terminating zero.
    std::vector<wchar16> name(c.name, c.name + strlen(c.name));
    name.push_back(0);
    // Starts opposite to the expected flag so the call must set it; the flag is compared only for
    // names that are ours.
    bool lock = !c.lock;
    EXPECT_EQ(cache_name_is_ours(name.data(), &lock), c.ours) << c.name;
    if (c.ours) {
      EXPECT_EQ(lock, c.lock) << c.name;
    }
  }
}

}  // namespace
