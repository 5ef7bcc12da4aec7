// Unpacking indexed frames on several threads, into files kept in memory: every
// layout the writer makes (and the ones the launcher must still take) gives
// exactly the files of the archive read from its start, with any number of
// threads; every damaged frame, every index that disagrees with its frames and
// every refusal of the sink fails the whole unpacking, with every file closed.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "payload/format.h"
#include "payload/frames/frame_index.h"
#include "payload/frames/frame_unpack.h"
#include "tests/support/indexed_payload.h"
#include "tests/unit/stop_seam.h"

namespace {

using namespace kaprix_test;

// One archive entry as the test writes it: its name in 16-bit units and its raw content bytes.
struct sample_entry {
  std::u16string name;
  std::string content;
};

// Files as a sink received them, by entry number; checks that the calls come as
// promised (each file made once, before the frames that go on inside it open it).
struct memory_files {
  // A file is created with its content already zero-filled to the declared size, so each frame's
  // handle writes its piece in place at its own offset, whatever order the threads run in.
  struct file {
    std::u16string name;
    uint64_t size = 0;
    std::string content;
  };
  // One handle per successful open; at is the next byte to write, starting at the offset the open
  // was given and moving forward with each write.
  struct handle {
    file* target;
    uint64_t at;
  };
  // Guards files, problems, open_handles and opens across the unpacking threads; write never
  // touches these, so it takes no lock.
  std::mutex lock;
  std::map<uint64_t, file> files;
  std::vector<std::string> problems;
  int open_handles = 0;
  int opens = 0;
  int refuse_open_at = -1;  // the open call that fails, counting from 0

  // Copies the zero-terminated name, then either makes the file (continued false) or finds the one
  // already made. A made file is still made when it is a duplicate or has a nonzero offset; that
  // is only recorded in problems. A continuation must match the existing file's name and size and
  // start before its end, or the open fails.
  static bool open(void* context, uint64_t entry, const wchar16* name, uint64_t size,
                   uint64_t offset, bool continued, void** result) {
    memory_files* self = static_cast<memory_files*>(context);
    std::lock_guard<std::mutex> hold(self->lock);
    // The count goes up before the comparison, so the refused call is counted too: with
    // refuse_open_at 0 the very first open fails and opens ends at 1.
    if (self->opens++ == self->refuse_open_at) return false;
    std::u16string text;
    for (const wchar16* p = name; *p != 0; p++) text.push_back(static_cast<char16_t>(*p));
    file* target = nullptr;
    auto found = self->files.find(entry);
    if (!continued) {
      if (found != self->files.end() || offset != 0) self->problems.push_back("made twice");
      file& made = self->files[entry];
      made.name = text;
      made.size = size;
      // Pointers into std::map elements stay valid when other entries are inserted, so a handle's
      // target survives later opens.
      made.content.assign(size, '\0');
      target = &made;
    } else if (found == self->files.end() || found->second.name != text ||
               found->second.size != size || offset >= size) {
      self->problems.push_back("went on in a file never made");
      return false;
    } else {
      target = &found->second;
    }
    // Counted only on success and taken back in close, so a zero after unpacking shows that every
    // handle handed out was closed.
    self->open_handles++;
    *result = new handle{target, offset};
    return true;
  }
  // Refuses any write that would pass the declared size without writing anything. For example,
  // with size 300 and at 290, a count of 20 fails.
  static bool write(void*, void* opened, const unsigned char* bytes, uint64_t count) {
    handle* h = static_cast<handle*>(opened);
    if (h->at + count > h->target->size) return false;
    // Frames write separate pieces of a file: no lock needed, none taken.
    h->target->content.replace(h->at, count, reinterpret_cast<const char*>(bytes), count);
    h->at += count;
    return true;
  }
  // The handle belongs to this one caller, so it is freed before the lock is taken; only the
  // shared counter needs the lock.
  static void close(void* context, void* opened) {
    memory_files* self = static_cast<memory_files*>(context);
    delete static_cast<handle*>(opened);
    std::lock_guard<std::mutex> hold(self->lock);
    self->open_handles--;
  }
  // This object is the context for the three callbacks; the two remaining members are left null.
  frame_unpack_sink sink() {
    return frame_unpack_sink{this, open, write, close, nullptr, nullptr};
  }
};

// Offsets where each entry's name begins, and the archive.
struct sample {
  std::vector<sample_entry> entries;
  std::string archive;
  // Has one element more than entries; the last is the terminator's offset, so starts[i + 1] -
  // starts[i] is entry i's full length.
  std::vector<uint64_t> starts;  // of each entry, then of the terminator
};

sample make_sample(const std::vector<sample_entry>& entries) {
  sample s;
  s.entries = entries;
  for (const sample_entry& e : entries) {
    // Recorded before the entry is appended, so each value is the offset of that entry's name.
    s.starts.push_back(s.archive.size());
    s.archive += archive_entry(e.name, e.content);
  }
  s.starts.push_back(s.archive.size());
  s.archive += archive_terminator();
  return s;
}

// A main library, small files, an empty one, one across several frames.
sample standard_sample() {
  // The order fixes the indexes the layouts use: 0 is main.dll, 1 to 30 the lib files, 31
  // big\model.bin, 32 the empty file and 33 to 42 the z files.
  std::vector<sample_entry> entries = {{u"main.dll", pattern(5000, 1)}};
  for (int i = 0; i < 30; i++)
    entries.push_back({u"lib\\f" + u16_name(std::to_string(i)) + u".txt",
                       pattern(100 + 97 * static_cast<size_t>(i), 10 + i)});
  entries.push_back({u"big\\model.bin", pattern(300000, 2)});
  entries.push_back({u"empty", ""});
  for (int i = 0; i < 10; i++)
    entries.push_back({u"z\\g" + u16_name(std::to_string(i)), pattern(3000, 50 + i)});
  return make_sample(entries);
}

uint64_t name_bytes(const sample_entry& e) {
  // UTF-16 units plus the zero unit, two bytes each: "main.dll" gives 2 * 9 = 18.
  return 2 * (e.name.size() + 1);
}

void expect_files(const sample& s, const memory_files& files) {
  // gtest evaluates the streamed message only when the check fails, so front() is reached only
  // when problems is not empty.
  EXPECT_TRUE(files.problems.empty()) << files.problems.front();
  EXPECT_EQ(files.open_handles, 0);
  ASSERT_EQ(files.files.size(), s.entries.size());
  for (size_t i = 0; i < s.entries.size(); i++) {
    auto found = files.files.find(i);
    ASSERT_NE(found, files.files.end()) << i;
    EXPECT_TRUE(found->second.name == s.entries[i].name) << i;
    EXPECT_TRUE(found->second.content == s.entries[i].content) << i;
  }
}

// Returns false before any sink call if no usable index is found; otherwise returns whatever the
// threaded unpacking reports.
bool unpack(const std::string& resource, int threads, memory_files* files) {
  frame_index index;
  if (!payload_find_frame_index(reinterpret_cast<const unsigned char*>(resource.data()),
                                resource.size(), &index))
    return false;
  frame_unpack_sink sink = files->sink();
  return unpack_indexed_frames(&index, threads, &sink);
}

struct layout {
  const char* what;
  std::vector<uint64_t> (*cuts)(const sample& s);
};

const layout layouts[] = {
    {"as the writer cuts: the first name alone, frames at names and inside the big file",
     [](const sample& s) {
       // Cuts after main.dll's name, at the names of entries 12 and 25, at the big file's name,
       // 100000 and 200000 bytes past it, and at the names of entries 33 and 38.
       const uint64_t big = s.starts[31];
       return std::vector<uint64_t>{0,
                                    name_bytes(s.entries[0]),
                                    s.starts[12],
                                    s.starts[25],
                                    big,
                                    big + 100000,
                                    big + 200000,
                                    s.starts[33],
                                    s.starts[38]};
     }},
    {"a frame for every entry and one for the terminator",
     [](const sample& s) {
       std::vector<uint64_t> cuts = s.starts;
       // After the first name, there is a cut at every name and at the terminator, so the last
       // frame holds only the terminator.
       cuts.insert(cuts.begin() + 1, name_bytes(s.entries[0]));
       return cuts;
     }},
    {"frames right after a name and right after a size field",
     [](const sample& s) {
       const uint64_t big = s.starts[31];
       const uint64_t header = name_bytes(s.entries[31]);
       // The last cut falls 299999 bytes into the big content, so its final byte shares a frame
       // with all the entries after it.
       return std::vector<uint64_t>{0,
                                    name_bytes(s.entries[0]),
                                    big,
                                    big + header,
                                    big + header + 8,
                                    big + header + 8 + 299999};
     }},
    {"one frame", [](const sample&) { return std::vector<uint64_t>{0}; }},
};

TEST(FrameUnpack, EveryLayoutGivesTheArchivesFilesWithAnyNumberOfThreads) {
  const sample s = standard_sample();
  for (const layout& l : layouts) {
    const std::string resource = indexed_resource(cut_archive(s.archive, l.cuts(s)));
    frame_index index;
    ASSERT_TRUE(payload_find_frame_index(reinterpret_cast<const unsigned char*>(resource.data()),
                                         resource.size(), &index))
        << l.what;
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::string(l.what) + ", " + std::to_string(threads) + " threads");
      memory_files files;
      ASSERT_TRUE(unpack(resource, threads, &files));
      expect_files(s, files);
      // The unpacker is expected to use no more threads than there are frames. For example, the
      // one-frame layout with 8 threads uses 1.
      const uint64_t frames = index.count;
      EXPECT_EQ(frame_unpack_threads_used,
                static_cast<int>(frames < static_cast<uint64_t>(threads) ? frames : threads));
    }
  }
}

// Changes to a good payload after which the index still passes its checks but
// no longer agrees with the frames, or a frame is damaged: the unpacking fails.
struct failure_case {
  const char* what;
  void (*change)(const sample& s, IndexedPayload* payload);
};

const failure_case failures[] = {
    {"a frame's content damaged (its checksum)",
     [](const sample&, IndexedPayload* p) { p->frames[4][40] ^= 0x20; }},
    {"the first frame damaged",
     [](const sample&, IndexedPayload* p) { p->frames[0][p->frames[0].size() - 5] ^= 1; }},
    {"the last frame damaged", [](const sample&, IndexedPayload* p) { p->frames.back()[30] ^= 1; }},
    {"a frame cut short",
     [](const sample&, IndexedPayload* p) {
       // Halving the frame changes every later position; place_frames is called afterwards so that
       // the index still passes its checks, as the test requires.
       p->frames[3].resize(p->frames[3].size() / 2);
       place_frames(p);
     }},
    {"two frames of the same size exchanged",
     [](const sample&, IndexedPayload* p) { std::swap(p->frames[5], p->frames[6]); }},
    {"a frame said to begin at the next entry's name",
     [](const sample&, IndexedPayload* p) { p->records[2].entry += 1; }},
    {"a frame inside the big file said to belong to the next entry",
     [](const sample&, IndexedPayload* p) {
       // Frames 5 and 6 lie inside the big file and 7 and 8 begin at later names. Shifting every
       // record from 5 onward keeps the entry numbers rising, so the index is still accepted but
       // disagrees with the content.
       for (size_t i = 5; i < p->records.size(); i++) p->records[i].entry += 1;
     }},
    {"frames cut inside a name",
     [](const sample& s, IndexedPayload* p) {
       *p = cut_archive(s.archive, {0, name_bytes(s.entries[0]), s.starts[5] + 3});
     }},
    {"frames cut inside a size field",
     [](const sample& s, IndexedPayload* p) {
       *p = cut_archive(s.archive,
                        {0, name_bytes(s.entries[0]), s.starts[5] + name_bytes(s.entries[5]) + 3});
     }},
    {"the first name's frame holding more than the name, cut inside the size",
     [](const sample& s, IndexedPayload* p) {
       *p = cut_archive(s.archive, {0, name_bytes(s.entries[0]) + 4});
     }},
    {"a frame that decodes to more than its share of the archive",
     [](const sample& s, IndexedPayload* p) {
       // Frame 2 holds 100 bytes of frame 3's share too.
       const uint64_t from = p->records[2].archive_offset;
       // share is the number of archive bytes that frame 2 must decode to: the distance to the
       // next frame's archive offset.
       const uint64_t share = p->records[3].archive_offset - from;
       p->frames[2] = zstd_raw_frame(s.archive.substr(from, share + 100));
       place_frames(p);
     }},
    {"a frame that decodes to less than its share of the archive",
     [](const sample& s, IndexedPayload* p) {
       const uint64_t from = p->records[2].archive_offset;
       const uint64_t share = p->records[3].archive_offset - from;
       p->frames[2] = zstd_raw_frame(s.archive.substr(from, share - 1));
       place_frames(p);
     }},
};

TEST(FrameUnpack, DamageAndIndexesThatDisagreeFailTheWholeUnpacking) {
  const sample s = standard_sample();
  // Every case starts from the writer's layout, and it runs with 1 and with 3 threads.
  const std::vector<uint64_t> cuts = layouts[0].cuts(s);
  for (const failure_case& f : failures) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::string(f.what) + ", " + std::to_string(threads) + " threads");
      IndexedPayload payload = cut_archive(s.archive, cuts);
      f.change(s, &payload);
      const std::string resource = indexed_resource(payload);
      frame_index index;
      // Asserting that the index is accepted makes sure that each failure comes from the unpacking
      // itself, not from the index checks.
      ASSERT_TRUE(payload_find_frame_index(reinterpret_cast<const unsigned char*>(resource.data()),
                                           resource.size(), &index))
          << "the index must still pass its checks";
      memory_files files;
      EXPECT_FALSE(unpack(resource, threads, &files));
      EXPECT_EQ(files.open_handles, 0);
    }
  }
}

TEST(FrameUnpack, ArchivesTheStreamWouldRefuseFailToo) {
  // Each archive cut as the writer would; names and sizes the launcher refuses.
  const struct {
    const char* what;
    std::string archive;
  } cases[] = {
      {"a name that climbs out of the folder", archive_entry(u"main.dll", "x") +
                                                   archive_entry(u"a\\..\\..\\evil", "y") +
                                                   archive_terminator()},
      {"a name with a colon",
       archive_entry(u"main.dll", "x") + archive_entry(u"C:evil", "y") + archive_terminator()},
      {"a name of 1024 units", archive_entry(u"main.dll", "x") +
                                   archive_entry(std::u16string(1024, u'n'), "y") +
                                   archive_terminator()},
      {"a size past the archive's end", archive_entry(u"main.dll", "x") +
                                            archive_entry_with_size(u"b", 1u << 30, "y") +
                                            archive_terminator()},
      {"a terminator before the last frame",
       archive_entry(u"main.dll", "x") + archive_terminator() + archive_entry(u"later", "y") +
           archive_terminator()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 18 bytes for the name, 8 for the size field and 1 for "x" make 27. The cuts put main.dll's
    // name alone, then its size and content, then everything from the second entry on.
    const uint64_t second = 2 * 9 + 8 + 1;  // after main.dll's entry
    const std::string resource = indexed_resource(cut_archive(c.archive, {0, 18, second}));
    memory_files files;
    EXPECT_FALSE(unpack(resource, 2, &files));
    EXPECT_EQ(files.open_handles, 0);
  }
}

TEST(FrameUnpack, ASinkThatRefusesStopsEveryThread) {
  const sample s = standard_sample();
  const std::string resource = indexed_resource(cut_archive(s.archive, layouts[0].cuts(s)));
  memory_files whole;
  // A full single-thread run gives the number of opens a complete unpacking makes, for comparison
  // below.
  ASSERT_TRUE(unpack(resource, 1, &whole));
  for (int refuse : {0, 1, 10, 20}) {
    for (int threads : {1, 2, 4}) {
      SCOPED_TRACE(std::to_string(refuse) + ", " + std::to_string(threads) + " threads");
      memory_files files;
      files.refuse_open_at = refuse;
      EXPECT_FALSE(unpack(resource, threads, &files));
      EXPECT_EQ(files.open_handles, 0);
      // The threads stop on the way: what they had begun ends, nothing more is
      // opened to the end (one thread stops at the refusal itself).
      EXPECT_LT(files.opens, whole.opens) << "every file was opened all the same";
      if (threads == 1) {
        // With one thread the opens run in order, so the refused call is the last one counted.
        EXPECT_EQ(files.opens, refuse + 1);
      }
    }
  }
}

}  // namespace
