// Payload writer: round trips through an independent decoder, the frame
// layout the launcher relies on, stable output, and refused input that
// leaves no output file behind.
#include "pack_test_support.h"
#include "tools/pack/read/payload_list.h"
#include "tools/pack/write/collect.h"
#include "tools/pack/write/entry_name.h"
#include "tools/pack/write/file_io.h"
#include "tools/pack/write/payload_writer.h"
#include "tools/pack/write/sha256.h"

#include "payload/frames/frame_plan.h"

#include <gtest/gtest.h>
// ZSTD_getFrameHeader lives in the "static linking only" section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

struct file_spec {
  std::string path;  // relative, '/' separated
  std::uint64_t size;
};

struct file_set {
  const char* label;
  std::string main;
  std::vector<file_spec> files;  // main included
};

#ifndef _WIN32
std::string long_main_path() {
  // 1023 UTF-16 units in five components, each within Linux's 255 bytes.
  return std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/" +
         std::string(200, 'd') + "/" + std::string(215, 'e') + ".dll";
}
#endif

std::vector<file_set> file_sets() {
  std::vector<file_set> sets = {
      {"empty main only", "main.dll", {{"main.dll", 0}}},
      {"empty files around", "app.dll", {{"app.dll", 5}, {"z.txt", 0}, {"a/empty", 0}}},
      {"odd sizes", "main.dll", {{"main.dll", 1}, {"b", 3}, {"c/d", 7777}, {"e", 65537}}},
      {"chunk and window edges",
       "main.dll",
       {{"main.dll", 32768},
        {"w32769", 32769},
        {"w131071", 131071},
        {"w131072", 131072},
        {"w131073", 131073}}},
      {"deep names", "a/b/c/main.dll", {{"a/b/c/main.dll", 1000}, {"x/y/z/w.txt", 2000}}},
      {"non-ASCII names",
       "bin/m\xC3\xA4in.dll",
       {{"bin/m\xC3\xA4in.dll", 100},
        {"\xEF\xBC\xA1.txt", 1},      // U+FF21: after the emoji in UTF-16 order
        {"\xF0\x9F\x98\x80.txt", 2},  // U+1F600: a surrogate pair, D83D first
        {"donn\xC3\xA9"
         "es/x",
         3}}},
      {"larger than one input chunk", "big.dll", {{"big.dll", (1u << 20) * 2 + 12345}}},
  };
#ifndef _WIN32
  // Windows without long-path prefixes cannot create this below %TEMP%.
  sets.push_back(
      {"name of 1023 units", long_main_path(), {{long_main_path(), 300}, {"other", 10}}});
#endif
  file_set many{"many files", "main.dll", {{"main.dll", 4096}}};
  for (int i = 0; i < 300; ++i)
    many.files.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i),
                          static_cast<std::uint64_t>(i * 37)});
  sets.push_back(many);
  return sets;
}

// Writes the set below `root`; returns name -> content.
std::map<std::u16string, bytes> make_set(const fs::path& root, const file_set& set) {
  std::map<std::u16string, bytes> expect;
  unsigned seed = 1;
  for (const file_spec& f : set.files) {
    const bytes content = test_content(f.size, seed++);
    write_bytes_to(root / fs::u8path(f.path), content);
    expect[u16(f.path)] = content;
  }
  return expect;
}

TEST(PayloadWriter, RoundTripsEveryFileSetInEveryLayout) {
  // One frame; frames of the default size; frames of the smallest size, which
  // cuts the larger files into frames of their own and gathers the small ones.
  const struct {
    const char* label;
    bool single;
    std::uint64_t frame_size;
  } layouts[] = {{"single frame", true, default_frame_size},
                 {"frames", false, default_frame_size},
                 {"small frames", false, frame_plan_min_size}};
  for (const file_set& set : file_sets()) {
    for (const auto& layout : layouts) {
      SCOPED_TRACE(std::string(set.label) + ", " + layout.label);
      scratch_dir dir;
      const auto expect = make_set(dir.path / "app", set);
      pack_options options;
      options.level = 3;
      options.single_frame = layout.single;
      options.frame_size = layout.frame_size;
      const fs::path out = dir.path / "payload.bin";
      ASSERT_EQ(pack_folder(dir.path / "app", set.main, out, options), "");

      std::vector<decoded_entry> entries;
      std::string error;
      ASSERT_TRUE(decode_payload(read_bytes_from(out), &entries, &error)) << error;
      ASSERT_EQ(entries.size(), expect.size());
      EXPECT_EQ(entries[0].name, u16(set.main)) << "main library must come first";
      for (std::size_t i = 0; i < entries.size(); ++i) {
        auto it = expect.find(entries[i].name);
        ASSERT_NE(it, expect.end()) << entry_name_to_utf8(entries[i].name);
        EXPECT_TRUE(it->second == entries[i].content) << entry_name_to_utf8(entries[i].name);
        if (i >= 2) {
          EXPECT_LT(entries[i - 1].name, entries[i].name) << "sorted by UTF-16 units";
        }
      }

      // The library's own checker agrees and finds nothing to warn about: the
      // frames, the index that describes them exactly, the fingerprint frame.
      payload_listing listing;
      ASSERT_TRUE(list_payload_file(out, &listing, &error)) << error;
      EXPECT_EQ(listing.entries.size(), expect.size());
      EXPECT_TRUE(listing.warnings.empty())
          << (listing.warnings.empty() ? "" : listing.warnings[0]);
      EXPECT_EQ(listing.has_index, !layout.single);
      EXPECT_EQ(listing.index_usable, !layout.single) << listing.index_problem;
      EXPECT_TRUE(listing.has_fingerprint && listing.fingerprint_matches);
    }
  }
}

TEST(PayloadWriter, SortsByUtf16NotByUtf8) {
  scratch_dir dir;
  for (const char* name : {"main.dll", "\xEF\xBC\xA1", "\xF0\x9F\x98\x80", "B", "a"})
    write_bytes_to(dir.path / "app" / fs::u8path(name), {1});
  std::vector<pack_file> files;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(collect_pack_files(dir.path / "app", "main.dll", &files, &warnings, &error)) << error;
  std::vector<std::u16string> names;
  for (const pack_file& f : files) names.push_back(f.name);
  const std::vector<std::u16string> expect = {u"main.dll", u"B", u"a", u"\U0001F600", u"\uFF21"};
  EXPECT_EQ(names, expect);
}

TEST(PayloadWriter, SameInputGivesSameBytes) {
  // Two folders with the same files created in opposite orders: directory
  // order must not leak into the payload.
  scratch_dir dir;
  const std::vector<std::string> names = {"main.dll", "z/1", "a/2", "m", "b/c/3"};
  for (std::size_t i = 0; i < names.size(); ++i)
    write_bytes_to(dir.path / "one" / names[i], test_content(50000 + i, static_cast<unsigned>(i)));
  for (std::size_t i = names.size(); i-- > 0;)
    write_bytes_to(dir.path / "two" / names[i], test_content(50000 + i, static_cast<unsigned>(i)));

  pack_options options;  // defaults, as the build uses them
  ASSERT_EQ(pack_folder(dir.path / "one", "main.dll", dir.path / "p1", options), "");
  ASSERT_EQ(pack_folder(dir.path / "one", "main.dll", dir.path / "p2", options), "");
  ASSERT_EQ(pack_folder(dir.path / "two", "main.dll", dir.path / "p3", options), "");
  const bytes p1 = read_bytes_from(dir.path / "p1");
  EXPECT_TRUE(p1 == read_bytes_from(dir.path / "p2"));
  EXPECT_TRUE(p1 == read_bytes_from(dir.path / "p3"));

  // The frames' bytes depend on the options only, not on how many threads
  // compress them (none: the calling thread), so machines with other core
  // counts agree; small frames make many, so that threads do take turns.
  options.frame_size = frame_plan_min_size;
  ASSERT_EQ(pack_folder(dir.path / "one", "main.dll", dir.path / "ps", options), "");
  const bytes ps = read_bytes_from(dir.path / "ps");
  for (int threads : {0, 1, 2, 3, 8}) {
    options.threads = threads;
    ASSERT_EQ(pack_folder(dir.path / "one", "main.dll", dir.path / "pt", options), "");
    EXPECT_TRUE(read_bytes_from(dir.path / "pt") == ps) << threads << " threads";
  }
}

// Sizes of the archive's frames, up to the first skippable frame (the index
// or the fingerprint frame).
std::vector<std::size_t> frame_sizes(const bytes& payload) {
  std::vector<std::size_t> sizes;
  std::size_t pos = 3;
  while (payload.size() - pos > 44 + 10 && ZSTD_isFrame(payload.data() + pos, 4) &&
         (payload[pos] & 0xF0) != 0x50) {
    const std::size_t n = ZSTD_findFrameCompressedSize(payload.data() + pos, payload.size() - pos);
    if (ZSTD_isError(n)) break;
    sizes.push_back(n);
    pos += n;
  }
  return sizes;
}

TEST(PayloadWriter, FirstNameHasASmallFrameOfItsOwn) {
  std::vector<std::string> mains = {"main.dll"};
#ifndef _WIN32
  mains.push_back(long_main_path());  // too long for a plain Windows path
#endif
  for (const std::string& main : mains) {
    scratch_dir dir;
    write_bytes_to(dir.path / "app" / main, test_content(200000, 1));
    write_bytes_to(dir.path / "app" / "other.txt", test_content(1000, 2));
    pack_options options;
    options.window_log = 24;
    ASSERT_EQ(pack_folder(dir.path / "app", main, dir.path / "p", options), "");
    const bytes p = read_bytes_from(dir.path / "p");
    const auto sizes = frame_sizes(p);
    ASSERT_EQ(sizes.size(), 2u);

    // The first frame alone decodes to exactly the name and its zero unit.
    ZSTD_frameHeader h1;
    ASSERT_EQ(ZSTD_getFrameHeader(&h1, p.data() + 3, sizes[0]), 0u);
    EXPECT_LE(h1.windowSize, 1u << first_name_window_log);
    EXPECT_TRUE(h1.checksumFlag);
    bytes name(4096);
    ZSTD_DCtx* d = ZSTD_createDCtx();
    const std::size_t n = ZSTD_decompressDCtx(d, name.data(), name.size(), p.data() + 3, sizes[0]);
    ZSTD_freeDCtx(d);
    ASSERT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    const std::u16string expect = u16(main);
    ASSERT_EQ(n, 2 * (expect.size() + 1));
    EXPECT_EQ(h1.frameContentSize, n);
    for (std::size_t i = 0; i < expect.size(); ++i)
      EXPECT_EQ(name[2 * i] | (name[2 * i + 1] << 8), expect[i]);
    EXPECT_EQ(name[n - 2] | name[n - 1], 0);

    // The second holds the rest; its window is the one asked for, or its
    // content when that is smaller.
    ZSTD_frameHeader h2;
    ASSERT_EQ(ZSTD_getFrameHeader(&h2, p.data() + 3 + sizes[0], sizes[1]), 0u);
    EXPECT_EQ(h2.frameContentSize, 8 + 200000 + 2 * (9 + 1) + 8 + 1000 + 2u);
    EXPECT_LE(h2.windowSize, 1u << 24);
    EXPECT_GE(h2.windowSize, h2.frameContentSize);
  }
}

TEST(PayloadWriter, SingleFrameKeepsTheRequestedWindow) {
  scratch_dir dir;
  // Tiny input: the window must still be the one asked for, not shrunk.
  write_bytes_to(dir.path / "app" / "main.dll", test_content(100, 1));
  for (int log : {10, 17, 20, 27}) {
    pack_options options;
    options.single_frame = true;
    options.window_log = log;
    ASSERT_EQ(pack_folder(dir.path / "app", "main.dll", dir.path / "p", options), "");
    const bytes p = read_bytes_from(dir.path / "p");
    const auto sizes = frame_sizes(p);
    ASSERT_EQ(sizes.size(), 1u);
    ZSTD_frameHeader h;
    ASSERT_EQ(ZSTD_getFrameHeader(&h, p.data() + 3, sizes[0]), 0u);
    EXPECT_EQ(h.windowSize, 1ull << log) << log;
    EXPECT_EQ(h.frameContentSize, ZSTD_CONTENTSIZE_UNKNOWN);
  }
}

TEST(PayloadWriter, SingleFrameWithoutChecksumHasThePlainHeader) {
  scratch_dir dir;
  write_bytes_to(dir.path / "app" / "main.dll", test_content(5000, 1));
  pack_options options;
  options.single_frame = true;
  options.checksum = false;
  options.window_log = 27;
  ASSERT_EQ(pack_folder(dir.path / "app", "main.dll", dir.path / "p", options), "");
  const bytes p = read_bytes_from(dir.path / "p");
  const bytes head(p.begin(), p.begin() + 9);
  // "VYQ", frame magic, descriptor 0x00 (nothing optional), window 0x88 (2^27).
  const bytes expect = {'V', 'Y', 'Q', 0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x88};
  EXPECT_TRUE(head == expect);
}

TEST(PayloadWriter, DefaultsSplitTheFirstNameAndUseTheTunedWindow) {
  // The defaults are what every build uses: a first frame small enough
  // that the child's decoder stays tiny, then frames of the default size
  // with the default window, checksums on.
  const pack_options defaults;
  EXPECT_EQ(defaults.level, default_level);
  EXPECT_EQ(default_level, 7);
  EXPECT_EQ(defaults.window_log, default_window_log);
  EXPECT_FALSE(defaults.single_frame);
  EXPECT_EQ(defaults.frame_size, default_frame_size);
  EXPECT_TRUE(defaults.checksum);
  EXPECT_GE(default_window_log, min_window_log);
  EXPECT_LE(default_window_log, payload_window_log_max);

  scratch_dir dir;
  write_bytes_to(dir.path / "app" / "main.dll", test_content(300000, 1));
  write_bytes_to(dir.path / "app" / "lib" / "x.bin", test_content(70000, 2));
  ASSERT_EQ(pack_folder(dir.path / "app", "main.dll", dir.path / "p", defaults), "");
  const bytes p = read_bytes_from(dir.path / "p");
  const auto sizes = frame_sizes(p);
  ASSERT_EQ(sizes.size(), 2u);
  ZSTD_frameHeader h1, h2;
  ASSERT_EQ(ZSTD_getFrameHeader(&h1, p.data() + 3, sizes[0]), 0u);
  ASSERT_EQ(ZSTD_getFrameHeader(&h2, p.data() + 3 + sizes[0], sizes[1]), 0u);
  EXPECT_LE(h1.windowSize, 1u << first_name_window_log);
  EXPECT_LE(h2.windowSize, 1ull << default_window_log);
  EXPECT_TRUE(h1.checksumFlag);
  EXPECT_TRUE(h2.checksumFlag);
  // The child decodes only the first frame: its decoder must stay far
  // below a megabyte, whatever the other frames' window.
  ZSTD_DStream* d = ZSTD_createDStream();
  bytes name(1 << 17);
  ZSTD_inBuffer in = {p.data() + 3, p.size() - 3, 0};
  ZSTD_outBuffer out = {name.data(), name.size(), 0};
  const std::size_t r = ZSTD_decompressStream(d, &out, &in);
  ASSERT_FALSE(ZSTD_isError(r)) << ZSTD_getErrorName(r);
  EXPECT_EQ(out.pos, 2 * (std::string("main.dll").size() + 1));
  EXPECT_LT(ZSTD_sizeof_DStream(d), 1u << 20);
  ZSTD_freeDStream(d);
}

TEST(PayloadWriter, StopsAsSoonAsThePayloadPassesTheRoomWithOneLineSayingWhatToDo) {
  // 4 MB that does not compress, and room for a quarter of it: both layouts stop
  // with the limit, the size reached and what to do, and leave no output; frames
  // stop near the room, long before the end.
  scratch_dir dir;
  write_bytes_to(dir.path / "app" / "main.dll", test_content(1000, 1));
  bytes noise(4000000);
  std::uint32_t state = 7;
  for (unsigned char& b : noise) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(state >> 24);
  }
  write_bytes_to(dir.path / "app" / "data" / "noise.bin", noise);
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "single frame" : "frames");
    pack_options options;
    options.single_frame = single;
    options.frame_size = frame_plan_min_size;
    options.room = 1000000;
    std::uint64_t last_bytes = 0;
    options.progress = [&](std::uint64_t, std::uint64_t bytes) { last_bytes = bytes; };
    const std::string error = pack_folder(dir.path / "app", "main.dll", dir.path / "p", options);
    EXPECT_NE(error.find("would pass 2 GiB"), std::string::npos) << error;
    EXPECT_NE(error.find("reached 0.00 GiB after 0.0"), std::string::npos) << error;
    EXPECT_NE(error.find("of 0.00 GB of the application"), std::string::npos) << error;
    EXPECT_NE(error.find("a higher --level"), std::string::npos) << error;
    EXPECT_NE(error.find("beside the executable"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    // Frames stop at the first one past the room. A single frame's workers take
    // input ahead of their output as far as the library's buffers go: on a busy
    // machine all 4 MB are taken before the first output, so how far they got
    // says nothing there.
    if (!single) {
      EXPECT_LT(last_bytes, 1200000u) << "compressed on past the room";
    }
    EXPECT_FALSE(fs::exists(dir.path / "p"));
    EXPECT_FALSE(fs::exists(dir.path / "p.tmp"));
  }
  // With room for it, the same folder packs.
  pack_options roomy;
  roomy.room = 5000000;
  EXPECT_EQ(pack_folder(dir.path / "app", "main.dll", dir.path / "p", roomy), "");
}

TEST(PayloadWriter, TrailerCountsEverythingBeforeItsCount) {
  scratch_dir dir;
  write_bytes_to(dir.path / "app" / "main.dll", test_content(777, 1));
  ASSERT_EQ(pack_folder(dir.path / "app", "main.dll", dir.path / "p", pack_options()), "");
  const bytes p = read_bytes_from(dir.path / "p");
  ASSERT_GT(p.size(), 13u);
  const std::size_t t = p.size() - 10;
  EXPECT_EQ(p[t], 0);
  EXPECT_EQ(p[t + 1], 0);
  std::uint64_t count = 0;
  for (int i = 0; i < 8; ++i) count |= static_cast<std::uint64_t>(p[t + 2 + i]) << (8 * i);
  EXPECT_EQ(count, p.size() - 8);
}

TEST(PayloadWriter, RefusesOptionsTheLauncherCannotDecode) {
  const struct {
    int level, window_log, threads;
    const char* why;
  } cases[] = {
      {9, 9, 0, "window log 9"}, {9, 28, 0, "window log 28"}, {0, 27, 0, "level 0"},
      {99, 27, 0, "level 99"},   {9, 27, -2, "thread count"},
  };
  for (const auto& c : cases) {
    pack_options o;
    o.level = c.level;
    o.window_log = c.window_log;
    o.threads = c.threads;
    std::string error;
    EXPECT_FALSE(check_pack_options(o, &error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

// Packing must fail with a message naming the fault, create no output and
// leave an existing output and the input folder as they were.
struct refused_set {
  const char* label;
  std::vector<std::string> files;
  std::string main;
  const char* why;
  bool host_only;  // needs a case-sensitive file system that allows any byte
};

TEST(PayloadWriter, RefusedFoldersLeaveNoOutput) {
  const refused_set cases[] = {
      {"main missing", {"other.dll"}, "main.dll", "is not among the files", false},
      {"main differs in case", {"Main.dll"}, "main.dll", "there is \"Main.dll\"", false},
      {"main names a folder", {"main.dll/inner"}, "main.dll", "is not a regular file", false},
      {"main is a bad name", {"main.dll"}, "../main.dll", "\"..\" component", false},
      {"case clash",
       {"main.dll", "lib/a.txt", "lib/A.txt"},
       "main.dll",
       "differ only in case",
       true},
      {"file and folder clash", {"main.dll", "data", "DATA/x"}, "main.dll", "same path", true},
      {"device name on disk", {"main.dll", "aux.txt"}, "main.dll", "reserved device name", true},
      {"backslash in a file name", {"main.dll", "a\\b"}, "main.dll", "backslash inside", true},
      {"invalid UTF-8 on disk", {"main.dll", "bad\xFF"}, "main.dll", "not valid UTF-8", true},
      {"colon on disk", {"main.dll", "x:y"}, "main.dll", "colon", true},
      {"trailing dot on disk", {"main.dll", "dir./x"}, "main.dll", "ends in a dot", true},
  };
  for (const refused_set& c : cases) {
    SCOPED_TRACE(c.label);
#ifdef _WIN32
    if (c.host_only) continue;
#endif
    scratch_dir dir;
    for (const std::string& f : c.files) write_bytes_to(dir.path / "app" / f, {'x'});
    write_bytes_to(dir.path / "out.bin", {'o', 'l', 'd'});
    const std::string error =
        pack_folder(dir.path / "app", c.main, dir.path / "out.bin", pack_options());
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_TRUE(read_bytes_from(dir.path / "out.bin") == bytes({'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists(dir.path / "out.bin.tmp"));
  }
}

#ifndef _WIN32
TEST(PayloadWriter, RefusesLinksAndSpecialFiles) {
  {
    scratch_dir dir;
    write_bytes_to(dir.path / "app" / "main.dll", {1});
    write_bytes_to(dir.path / "secret", {2});
    fs::create_symlink(dir.path / "secret", dir.path / "app" / "link");
    const std::string error =
        pack_folder(dir.path / "app", "main.dll", dir.path / "o", pack_options());
    EXPECT_NE(error.find("/link\" is a symbolic link"), std::string::npos) << error;
  }
  {
    scratch_dir dir;
    write_bytes_to(dir.path / "app" / "main.dll", {1});
    fs::create_directory_symlink(dir.path, dir.path / "app" / "loop");
    const std::string error =
        pack_folder(dir.path / "app", "main.dll", dir.path / "o", pack_options());
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  }
  {
    scratch_dir dir;
    write_bytes_to(dir.path / "app" / "main.dll", {1});
    ASSERT_EQ(mkfifo((dir.path / "app" / "pipe").c_str(), 0600), 0);
    const std::string error =
        pack_folder(dir.path / "app", "main.dll", dir.path / "o", pack_options());
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  }
  if (geteuid() != 0) {
    // Root reads anything, so the unreadable case only shows for others.
    scratch_dir dir;
    write_bytes_to(dir.path / "app" / "main.dll", {1});
    write_bytes_to(dir.path / "app" / "locked", {1});
    fs::permissions(dir.path / "app" / "locked", fs::perms::none);
    const std::string error =
        pack_folder(dir.path / "app", "main.dll", dir.path / "o", pack_options());
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.path / "o.tmp"));
  }
}
#endif

TEST(PayloadWriter, FilesThatChangeSizeWhilePackedAreRefused) {
  scratch_dir dir;
  write_bytes_to(dir.path / "main.dll", test_content(5000, 1));
  const struct {
    std::uint64_t claimed;
    const char* why;
  } cases[] = {{6000, "shrank while it was packed (5000 of 6000 bytes)"},
               {4000, "grew while it was packed"}};
  for (const auto& c : cases) {
    std::vector<pack_file> files(1);
    files[0].source = dir.path / "main.dll";
    files[0].name = u"main.dll";
    files[0].size = c.claimed;
    pack_stats stats;
    std::string error;
    EXPECT_FALSE(pack_payload_file(dir.path / "out", files, pack_options(), &stats, &error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.path / "out"));
    EXPECT_FALSE(fs::exists(dir.path / "out.tmp"));
  }
  std::vector<pack_file> gone(1);
  gone[0].source = dir.path / "vanished.dll";
  gone[0].name = u"vanished.dll";
  pack_stats stats;
  std::string error;
  EXPECT_FALSE(pack_payload_file(dir.path / "out", gone, pack_options(), &stats, &error));
  EXPECT_NE(error.find("cannot open \""), std::string::npos) << error;
}

TEST(PayloadWriter, OutputIntoAMissingFolderFailsCleanly) {
  scratch_dir dir;
  write_bytes_to(dir.path / "app" / "main.dll", {1});
  const std::string error =
      pack_folder(dir.path / "app", "main.dll", dir.path / "no" / "such" / "out", pack_options());
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST(PayloadWriter, EmptyFoldersAreReportedNotPacked) {
  scratch_dir dir;
  write_bytes_to(dir.path / "app" / "main.dll", {1});
  fs::create_directories(dir.path / "app" / "plugins" / "none");
  std::vector<pack_file> files;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(collect_pack_files(dir.path / "app", "main.dll", &files, &warnings, &error)) << error;
  EXPECT_EQ(files.size(), 1u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("empty folder"), std::string::npos);
}

// The fingerprint frame's digest, read where the launcher reads it: the
// 32 bytes that end right before the trailer.
std::string fingerprint_at_end(const bytes& p) {
  const std::size_t frame = p.size() - 10 - payload_fingerprint_frame_size;
  EXPECT_EQ(load_u32le(p.data() + frame), 0x184D2A5Bu);
  EXPECT_EQ(load_u32le(p.data() + frame + 4), 36u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data()) + frame + 8, 4), "KXFP");
  return std::string(reinterpret_cast<const char*>(p.data()) + p.size() - 10 - 32, 32);
}

TEST(PayloadWriter, FingerprintIsTheArchivesDigestWhateverTheCompression) {
  scratch_dir dir;
  write_bytes_to(dir.path / "app" / "main.dll", test_content(300000, 1));
  write_bytes_to(dir.path / "app" / "data" / "a.bin", test_content(5000, 2));
  write_bytes_to(dir.path / "app" / "empty", {});

  pack_options fast;
  fast.level = 1;
  ASSERT_EQ(pack_folder(dir.path / "app", "main.dll", dir.path / "p1", fast), "");
  const bytes p1 = read_bytes_from(dir.path / "p1");
  const std::string fingerprint = fingerprint_at_end(p1);

  // The digest of the archive rebuilt from the decoded entries.
  std::vector<decoded_entry> entries;
  std::string error;
  ASSERT_TRUE(decode_payload(p1, &entries, &error)) << error;
  std::vector<std::pair<std::u16string, bytes>> pairs;
  for (const decoded_entry& e : entries) pairs.emplace_back(e.name, e.content);
  const bytes archive = archive_of(pairs);
  sha256_state state;
  sha256_init(&state);
  sha256_update(&state, archive.data(), archive.size());
  unsigned char digest[32];
  sha256_final(&state, digest);
  EXPECT_EQ(fingerprint, std::string(reinterpret_cast<const char*>(digest), 32));

  // Same files, other compression: same fingerprint, other bytes.
  pack_options other;
  other.level = 12;
  other.window_log = 20;
  other.single_frame = true;
  other.checksum = false;
  ASSERT_EQ(pack_folder(dir.path / "app", "main.dll", dir.path / "p2", other), "");
  const bytes p2 = read_bytes_from(dir.path / "p2");
  EXPECT_FALSE(p1 == p2);
  EXPECT_EQ(fingerprint_at_end(p2), fingerprint);

  // One byte of content, one name, or the main library's choice changed:
  // another fingerprint each.
  bytes changed = test_content(5000, 2);
  changed[4999] ^= 1;
  write_bytes_to(dir.path / "app" / "data" / "a.bin", changed);
  ASSERT_EQ(pack_folder(dir.path / "app", "main.dll", dir.path / "p3", fast), "");
  const std::string byte_changed = fingerprint_at_end(read_bytes_from(dir.path / "p3"));
  EXPECT_NE(byte_changed, fingerprint);
  fs::rename(dir.path / "app" / "empty", dir.path / "app" / "empty2");
  ASSERT_EQ(pack_folder(dir.path / "app", "main.dll", dir.path / "p4", fast), "");
  const std::string renamed = fingerprint_at_end(read_bytes_from(dir.path / "p4"));
  EXPECT_NE(renamed, fingerprint);
  EXPECT_NE(renamed, byte_changed);
  ASSERT_EQ(pack_folder(dir.path / "app", "empty2", dir.path / "p5", fast), "");
  EXPECT_NE(fingerprint_at_end(read_bytes_from(dir.path / "p5")), renamed);
}

TEST(PayloadLister, FlagsAFingerprintThatDoesNotMatchTheArchive) {
  scratch_dir dir;
  write_bytes_to(dir.path / "app" / "main.dll", test_content(1000, 1));
  ASSERT_EQ(pack_folder(dir.path / "app", "main.dll", dir.path / "p", pack_options()), "");
  bytes p = read_bytes_from(dir.path / "p");
  p[p.size() - 11] ^= 0x40;  // last byte of the digest
  write_bytes_to(dir.path / "damaged", p);
  payload_listing listing;
  std::string error;
  ASSERT_TRUE(list_payload_file(dir.path / "damaged", &listing, &error)) << error;
  EXPECT_TRUE(listing.has_fingerprint);
  EXPECT_FALSE(listing.fingerprint_matches);
  ASSERT_EQ(listing.warnings.size(), 1u);
  EXPECT_NE(listing.warnings[0].find("does not match the archive"), std::string::npos);
}

}  // namespace
