// The executable packer on launcher-shaped images built with the MinGW tools:
// what it keeps byte for byte, what it rebuilds, what it refuses, and reading
// the result back (--verify, --extract). The resource compiler's own output
// for the same texts and icon is the reference for the version resource and
// the icon group.
#include "pack_test_support.h"
#include "tools/pack/image/pack_exe.h"
#include "tools/pack/image/pe/launcher_image.h"
#include "tools/pack/read/inspect.h"

#include "payload/format.h"
#include "png_file.h"
#include "tools/pack/write/file_io.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fs = std::filesystem;

namespace {

// Parses a whole image once in the constructor and turns a failure to read its layout or resource
// list into an exception carrying the reader's message. The lookups below only search what was
// parsed. The view owns its bytes, and the file and raw offsets index into them.
struct image_view {
  bytes file;
  pe_layout layout;
  std::vector<pe_resource_item> resources;

  explicit image_view(bytes data) : file(std::move(data)) {
    byte_source source;
    source.memory = file.data();
    source.size = file.size();
    std::string error;
    if (!pe_read_layout(source, &layout, &error) ||
        !pe_list_resources(source, layout, &resources, &error))
      throw std::runtime_error(error);
  }
  // Returns the first resource with this type and id, whatever its language, or null.
  const pe_resource_item* find(std::uint32_t type, std::uint32_t id) const {
    for (const pe_resource_item& r : resources)
      if (r.type == type && r.id == id) return &r;
    return nullptr;
  }
  // An absent resource gives empty bytes, so two images that both lack it also compare equal.
  bytes resource(std::uint32_t type, std::uint32_t id) const {
    const pe_resource_item* r = find(type, id);
    if (!r) return bytes();
    return bytes(file.begin() + r->file_offset, file.begin() + r->file_offset + r->size);
  }
  // Throws instead of returning null, so asking for a section the image lacks fails the test with
  // the section's name.
  const pe_section& section(const std::string& name) const {
    for (const pe_section& s : layout.sections)
      if (s.name == name) return s;
    throw std::runtime_error("no section " + name);
  }
  // The section's bytes as stored in the file, raw_size long, which can differ from its
  // virtual_size.
  bytes section_bytes(const std::string& name) const {
    const pe_section& s = section(name);
    return bytes(file.begin() + s.raw_offset, file.begin() + s.raw_offset + s.raw_size);
  }
};

// A small application: main library first, a subfolder, an empty file.
struct app_folder {
  // Declared before root because members are built in declaration order and root is made from this
  // folder's path.
  scratch_dir dir;
  fs::path root;
  app_folder() : root(dir.path / "app") {
    // A 70000-byte main library, a file in a subfolder and an empty file, so packing covers a
    // nested path and a zero-length entry.
    write_bytes_to(root / "main.dll", test_content(70000, 1));
    write_bytes_to(root / "data" / "b.txt", test_content(300, 2));
    write_bytes_to(root / "empty.txt", bytes());
  }
};

// Packs root into out with main.dll as the main entry and returns the first error met, or "" on
// success. options is taken by value because the launcher path is written into it.
std::string pack(const fs::path& launcher_path, const fs::path& root, const fs::path& out,
                 exe_options options) {
  launcher_image launcher;
  std::string error;
  if (!launcher_image_read(launcher_path, &launcher, &error)) return error;
  std::vector<pack_file> files;
  std::vector<std::string> warnings;
  if (!collect_pack_files(root, "main.dll", &files, &warnings, &error)) return error;
  exe_stats stats;
  options.launcher = launcher_path;
  if (!pack_executable_file(out, files, launcher, options, &stats, &error)) return error;
  return "";
}

// Options with only the three version texts set; everything else keeps its default.
exe_options texts(const char* company, const char* product, const char* version) {
  exe_options options;
  options.company = company;
  options.product = product;
  options.version = version;
  return options;
}

// The windowed fixture and the console one are each packed with cache mode and a fixed time stamp,
// then compared section by section with the launcher they came from.
TEST(ExePacker, KeepsEverySectionAndRebuildsOnlyTheResources) {
  NEED_FIXTURES();
  for (const char* name : {"launcher.exe", "launcher_4k_console.exe"}) {
    SCOPED_TRACE(name);
    app_folder app;
    const fs::path out = app.dir.path / "App.exe";
    exe_options options = texts("Acme Tools", "Hello App", "2.1.0.7");
    options.mode = 1;
    options.time_stamp = 1700000000;
    ASSERT_EQ(pack(fixtures / name, app.root, out, options), "");
    const image_view before(read_bytes_from(fixtures / name));
    const image_view after(read_bytes_from(out));

    // Every section before the resources, and the relocations that follow
    // them, byte for byte; the headers keep their layout.
    ASSERT_EQ(before.layout.sections.size(), after.layout.sections.size());
    for (const pe_section& s : before.layout.sections) {
      // The resource section is rebuilt, so its bytes and size are not expected to match.
      if (s.name == ".rsrc") continue;
      EXPECT_TRUE(before.section_bytes(s.name) == after.section_bytes(s.name)) << s.name;
      EXPECT_EQ(after.section(s.name).virtual_size, s.virtual_size) << s.name;
      // Only sections before .rsrc are checked for unchanged addresses; .reloc comes after it and
      // is placed just past the rebuilt .rsrc, as checked below.
      if (s.virtual_address < before.section(".rsrc").virtual_address) {
        EXPECT_EQ(after.section(s.name).virtual_address, s.virtual_address) << s.name;
      }
    }
    EXPECT_EQ(after.layout.subsystem, before.layout.subsystem);
    EXPECT_EQ(after.layout.file_alignment, before.layout.file_alignment);
    const pe_section& reloc = after.section(".reloc");
    // The relocation directory keeps its offset inside .reloc, so it moves with the section.
    EXPECT_EQ(after.layout.directory_address[pe_directory_relocations] - reloc.virtual_address,
              before.layout.directory_address[pe_directory_relocations] -
                  before.section(".reloc").virtual_address);
    const pe_section& rsrc = after.section(".rsrc");
    // The rebuilt .reloc starts at the first section-aligned address after .rsrc ends; with an
    // alignment of 0x1000 and .rsrc ending at 0x5234, that is 0x6000.
    EXPECT_EQ(reloc.virtual_address,
              (rsrc.virtual_address + rsrc.virtual_size + after.layout.section_alignment - 1) /
                  after.layout.section_alignment * after.layout.section_alignment);
    // SizeOfImage is a multiple of the section alignment and ends where .reloc ends, rounded up.
    EXPECT_EQ(after.layout.size_of_image % after.layout.section_alignment, 0u);
    EXPECT_EQ(after.layout.size_of_image,
              (reloc.virtual_address + reloc.virtual_size + after.layout.section_alignment - 1) /
                  after.layout.section_alignment * after.layout.section_alignment);
    // The file ends exactly at the end of .reloc's raw data, so nothing trails the last section.
    EXPECT_EQ(after.file.size(), static_cast<std::size_t>(reloc.raw_offset) + reloc.raw_size);
    // The COFF header's time stamp, four bytes after its start (past the machine and section
    // count), is the one passed in options.
    EXPECT_EQ(load_u32le(after.file.data() + after.layout.coff_offset + 4), 1700000000u);

    // The resources: the manifest and the icon kept, the rest written anew.
    EXPECT_TRUE(after.resource(rt_manifest, 1) == before.resource(rt_manifest, 1));
    EXPECT_TRUE(after.resource(rt_group_icon, 1) == before.resource(rt_group_icon, 1));
    EXPECT_TRUE(after.resource(rt_icon, 9) == before.resource(rt_icon, 9));
    // Type 10 is the Windows raw-data resource type. Id 27 holds the payload, 28 the settings
    // record, and in the splash test 29 the splash image.
    const bytes payload = after.resource(10, 27);
    std::vector<decoded_entry> entries;
    std::string error;
    ASSERT_TRUE(decode_payload(payload, &entries, &error)) << error;
    // Three entries, with the main entry first and its content intact.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, u"main.dll");
    EXPECT_TRUE(entries[0].content == test_content(70000, 1));
    const bytes record = after.resource(10, 28);
    // 24 fixed bytes and two per UTF-16 unit. 10, 9 and 7 are the lengths of the company, product
    // and version texts, and 3 more units follow them.
    ASSERT_EQ(record.size(), 24u + 2 * (10 + 9 + 7 + 3));
    EXPECT_EQ(record[4], 1);  // cache mode
    // Every resource, old or new, is written with language 0.
    for (const pe_resource_item& r : after.resources) EXPECT_EQ(r.language, 0u);

    // The checksum covers the final bytes.
    pe_checksum_state sum;
    // The PE checksum is recomputed over the final file, leaving out its own field, and must equal
    // the stored one.
    pe_checksum_add(&sum, after.file.data(), after.file.size(),
                    after.layout.optional_offset + pe32plus_checksum_at);
    EXPECT_EQ(pe_checksum_finish(sum), after.layout.checksum);
    // The stored checksum is a real value, not an empty field.
    EXPECT_NE(after.layout.checksum, 0u);
  }
}

// The fixture's version resource and icon came from the resource compiler with these texts and
// this icon, so the packer's output must match them byte for byte.
TEST(ExePacker, VersionAndIconAreWhatTheResourceCompilerMakes) {
  NEED_FIXTURES();
  // The fixture's resources came from windres with these texts and this icon.
  app_folder app;
  const fs::path out = app.dir.path / "App.exe";
  exe_options options = texts("Fixture Co", "Fixture Product", "2.3.4.5");
  options.icon = fixtures / "default.ico";
  ASSERT_EQ(pack(fixtures / "launcher.exe", app.root, out, options), "");
  const image_view windres(read_bytes_from(fixtures / "launcher.exe"));
  const image_view packed(read_bytes_from(out));
  EXPECT_TRUE(packed.resource(rt_version, 1) == windres.resource(rt_version, 1));
  EXPECT_TRUE(packed.resource(rt_group_icon, 1) == windres.resource(rt_group_icon, 1));
  // Nine icon images with ids 1 to 9 and no tenth, each matching what the resource compiler made.
  for (std::uint32_t id = 1; id <= 9; ++id)
    EXPECT_TRUE(packed.resource(rt_icon, id) == windres.resource(rt_icon, id)) << id;
  EXPECT_EQ(packed.find(rt_icon, 10), nullptr);
}

TEST(ExePacker, SameInputsSameBytesAndRepackingIsTheSame) {
  NEED_FIXTURES();
  app_folder app;
  const exe_options options = texts("Acme Tools", "Hello App", "2.1.0.7");
  const fs::path first = app.dir.path / "first.exe";
  const fs::path second = app.dir.path / "second.exe";
  const fs::path again = app.dir.path / "again.exe";
  ASSERT_EQ(pack(fixtures / "launcher.exe", app.root, first, options), "");
  ASSERT_EQ(pack(fixtures / "launcher.exe", app.root, second, options), "");
  // No time stamp is set here, yet two packs of the same inputs match byte for byte.
  EXPECT_TRUE(read_bytes_from(first) == read_bytes_from(second));
  // A packed executable is a launcher too: packing it again replaces what the
  // packer wrote and gives the same bytes as packing the bare launcher.
  ASSERT_EQ(pack(first, app.root, again, options), "");
  EXPECT_TRUE(read_bytes_from(again) == read_bytes_from(first));
}

// Each image fails to be a launcher the packer accepts in a different way; it must be refused with
// a message naming the reason.
TEST(ExePacker, RefusesWhatIsNotOneOfOurLaunchers) {
  NEED_FIXTURES();
  const bytes good = read_bytes_from(fixtures / "launcher.exe");
  const image_view view(good);
  auto changed = [&](std::uint64_t at, std::vector<unsigned char> values) {
    bytes b = good;
    for (std::size_t i = 0; i < values.size(); ++i) b[at + i] = values[i];
    return b;
  };
  // The data directories start here, and each entry is 8 bytes, a 4-byte address then a 4-byte
  // size, so the security directory sits at dirs + 8 * pe_directory_security.
  const std::uint64_t dirs = view.layout.optional_offset + pe32plus_directories_at;
  bytes appended = good;
  appended.insert(appended.end(), 100, 0);
  bytes unmarked = good;
  const pe_section& mark = view.section(".kxmark");
  // One flipped bit in the first byte of the marker section is enough to be refused.
  unmarked[mark.raw_offset] ^= 1;
  // A security directory of address 0x1000 and size 8 counts as signed. Characteristics 0x2022
  // carry the DLL bit, machine 0x014C is 32-bit x86, and subsystem 1 is native rather than a
  // Windows program.
  const struct {
    const char* what;
    bytes image;
    const char* why;
  } cases[] = {
      {"a program without the mark", read_bytes_from(fixtures / "with_payload.exe"),
       "not a launcher built from this source"},
      {"a changed mark", unmarked, "not a launcher built from this source"},
      {"an unstripped launcher", read_bytes_from(fixtures / "launcher_unstripped.exe"),
       "symbol table"},
      {"a signed launcher", changed(dirs + 8 * pe_directory_security, {0, 0x10, 0, 0, 8, 0, 0, 0}),
       "signed already"},
      {"data behind the last section", appended, "100 bytes follow its last section"},
      {"a DLL", changed(view.layout.coff_offset + 18, {0x22, 0x20}), "not a Windows program"},
      {"a 32-bit machine", changed(view.layout.coff_offset, {0x4C, 0x01}), "not a 64-bit"},
      {"a driver subsystem", changed(view.layout.optional_offset + pe32plus_subsystem_at, {1, 0}),
       "not a Windows program"},
      {"a text file", bytes{'h', 'e', 'l', 'l', 'o'}, "no MZ header"},
  };
  for (const auto& c : cases) {
    launcher_image image;
    std::string error;
    EXPECT_FALSE(launcher_image_from_bytes(c.image, &image, &error)) << c.what;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
  }
}

// Sweeps single-byte damage over the headers and the first 256 bytes of the resource tree. Each
// damaged image must be refused, or, if accepted, packing it must run without a fault.
TEST(ExePacker, DamagedLaunchersAreRefusedWithoutReadingOutside) {
  NEED_FIXTURES();
  const bytes good = read_bytes_from(fixtures / "launcher.exe");
  const image_view view(good);
  // Every byte of the headers and of the start of the resource tree, set to
  // values that make counts and offsets as wrong as they can be.
  std::vector<std::size_t> targets;
  const std::uint64_t headers_end =
      view.layout.section_table_offset + 40 * view.layout.sections.size();
  // Starting 4 bytes before the COFF header takes in the PE signature too.
  for (std::size_t i = view.layout.coff_offset - 4; i < headers_end; ++i) targets.push_back(i);
  for (std::size_t i = 0; i < 256; ++i) targets.push_back(view.section(".rsrc").raw_offset + i);
  scratch_dir dir;
  write_bytes_to(dir.path / "app" / "main.dll", bytes{1, 2, 3});
  std::vector<pack_file> files;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(collect_pack_files(dir.path / "app", "main.dll", &files, &warnings, &error)) << error;
  exe_options options;
  options.payload.threads = 0;
  options.payload.level = 1;
  int accepted = 0;
  for (std::size_t at : targets) {
    // 0x00 and 0xFF push counts, sizes and offsets to their smallest and largest.
    for (unsigned char v : {0x00, 0xFF}) {
      bytes damaged = good;
      damaged[at] = v;
      launcher_image image;
      // Most damaged images are refused here; only the accepted ones go on to be packed.
      if (!launcher_image_from_bytes(damaged, &image, &error)) continue;
      // What is taken must still rebuild without a fault (every fourth is
      // rebuilt: the writes, not the checks, are what takes the time).
      if (accepted++ % 4 != 0) continue;
      exe_stats stats;
      // The result and error are ignored: this only checks that packing an accepted image returns
      // without a fault.
      pack_executable_file(dir.path / "out.exe", files, image, options, &stats, &error);
    }
  }
  EXPECT_GT(accepted, 0);  // bytes the packer does not depend on
}

TEST(ExePacker, BadTextsIconsAndSplashImagesAreRefusedAndWriteNothing) {
  NEED_FIXTURES();
  app_folder app;
  const fs::path out = app.dir.path / "App.exe";
  // A six-byte icon header whose type word is 2, a cursor, with a count of one and no directory.
  write_bytes_to(app.dir.path / "bad.ico", bytes{0, 0, 2, 0, 1, 0});
  struct refused {
    const char* what;
    exe_options options;
    const char* why;
  };
  std::vector<refused> cases;
  // Builds default options and lets change alter one thing. The lambdas passed have no captures,
  // so they convert to plain function pointers.
  auto add = [&](const char* what, const char* why, void (*change)(exe_options*)) {
    exe_options options;
    change(&options);
    cases.push_back({what, options, why});
  };
  add("three version numbers", "not four numbers", [](exe_options* o) { o->version = "1.2.3"; });
  add("a company with a slash", "cannot name a folder", [](exe_options* o) { o->company = "A/B"; });
  add("a product with a colon", "colon", [](exe_options* o) { o->product = "App: 2"; });
  add("a product ending in a dot", "ends in a dot", [](exe_options* o) { o->product = "App."; });
  add("a device name", "reserved device name", [](exe_options* o) { o->company = "CON"; });
  // 128 one-byte characters are 128 UTF-16 units, one past the 127 allowed.
  add("a company of 128 units", "at most 127",
      [](exe_options* o) { o->company = std::string(128, 'c'); });
  add("a description with a line feed", "control character",
      [](exe_options* o) { o->description = "two\nlines"; });
  add("text that is not UTF-8", "not valid UTF-8", [](exe_options* o) { o->copyright = "\xff"; });
  add("a cursor file as icon", "a cursor file", [](exe_options* o) { o->icon = "bad.ico"; });
  add("a missing icon", "cannot open", [](exe_options* o) { o->icon = "missing.ico"; });
  // Splash images: what the launcher could not show, or would never show.
  const std::string png = kaprix_test::png_image(3, 2, [](std::uint32_t, std::uint32_t) {
    return kaprix_test::Rgba{1, 2, 3, 255};
  });
  // One pixel wider than splash_max_side, and one pixel high.
  const std::string wide = kaprix_test::png_image(
      splash_max_side + 1, 1, [](std::uint32_t, std::uint32_t) { return kaprix_test::Rgba{}; });
  // A copy of the good 3x2 PNG with one bit flipped near its end.
  std::string damaged = png;
  damaged[damaged.size() - 20] ^= 1;  // inside the IDAT chunk
  // Dropping 14 bytes removes the 12-byte IEND chunk that closes a PNG, plus the last two bytes
  // before it.
  write_bytes_to(app.dir.path / "cut.png", bytes(png.begin(), png.begin() + png.size() - 14));
  write_bytes_to(app.dir.path / "damaged.png", bytes(damaged.begin(), damaged.end()));
  write_bytes_to(app.dir.path / "wide.png", bytes(wide.begin(), wide.end()));
  write_bytes_to(app.dir.path / "good.png", bytes(png.begin(), png.end()));
  add("a splash that is no PNG", "no PNG signature", [](exe_options* o) { o->splash = "bad.ico"; });
  add("a splash cut short", "cut short", [](exe_options* o) { o->splash = "cut.png"; });
  add("a damaged splash", "IDAT chunk at byte", [](exe_options* o) { o->splash = "damaged.png"; });
  add("a splash too wide", "each side must be 1 to",
      [](exe_options* o) { o->splash = "wide.png"; });
  add("a missing splash", "cannot open", [](exe_options* o) { o->splash = "missing.png"; });
  // The options keep their default temp mode, in which the stable-folder flag is refused.
  add("the stable folder in temp mode", "--stable-folder needs --mode cache",
      [](exe_options* o) { o->flags = settings_flag_stable_folder; });
  add("a splash with --no-boxes", "with --no-boxes shows no window", [](exe_options* o) {
    o->splash = "good.png";
    o->flags = settings_flag_no_boxes;
  });
  for (refused& c : cases) {
    // Icon and splash names are joined here to the scratch folder where the files above were
    // written; the missing ones stay missing.
    if (!c.options.icon.empty()) c.options.icon = app.dir.path / c.options.icon;
    if (!c.options.splash.empty()) c.options.splash = app.dir.path / c.options.splash;
    const std::string error = pack(fixtures / "launcher.exe", app.root, out, c.options);
    EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(fs::exists(out)) << c.what;
    EXPECT_FALSE(fs::exists(app.dir.path / "App.exe.tmp")) << c.what;
  }
}

// A splash image goes in as its file, byte for byte; --no-boxes is a flag of
// the settings record; packing again without --splash leaves no old image
// behind. The console launcher takes no splash: it never shows a window.
TEST(ExePacker, SplashImageAndNoBoxes) {
  NEED_FIXTURES();
  app_folder app;
  // A 40x30 PNG whose pixels vary with their position, so its bytes are not trivially alike.
  const std::string png = kaprix_test::png_image(40, 30, [](std::uint32_t x, std::uint32_t y) {
    return kaprix_test::Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9, 200};
  });
  write_bytes_to(app.dir.path / "splash.png", bytes(png.begin(), png.end()));
  exe_options with_splash;
  with_splash.splash = app.dir.path / "splash.png";
  const fs::path splashed = app.dir.path / "Splashed.exe";
  ASSERT_EQ(pack(fixtures / "launcher.exe", app.root, splashed, with_splash), "");
  const image_view first(read_bytes_from(splashed));
  // The splash is stored as raw-data resource 29, exactly the file's bytes.
  EXPECT_TRUE(first.resource(10, 29) == bytes(png.begin(), png.end()));
  // No flag is set when only a splash is given.
  EXPECT_EQ(load_u32le(first.resource(10, 28).data() + settings_flags_offset), 0u);

  exe_options no_boxes;
  no_boxes.flags = settings_flag_no_boxes;
  const fs::path quiet = app.dir.path / "Quiet.exe";
  // Packing the splashed executable again without a splash removes resource 29 and sets only the
  // no-boxes flag.
  ASSERT_EQ(pack(splashed, app.root, quiet, no_boxes), "");
  const image_view second(read_bytes_from(quiet));
  EXPECT_EQ(second.find(10, 29), nullptr);
  EXPECT_EQ(load_u32le(second.resource(10, 28).data() + settings_flags_offset),
            settings_flag_no_boxes);

  const fs::path console = app.dir.path / "Console.exe";
  // The console launcher refuses a splash and writes no output.
  EXPECT_NE(pack(fixtures / "launcher_4k_console.exe", app.root, console, with_splash)
                .find("the console launcher shows no window"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(console));
}

// A freshly packed executable verifies as sound, with its three entries and a settings record.
// Then one bit flipped in each of three places must be reported as damage that says where.
TEST(ExeReadBack, VerifyFindsDamageAndSaysWhere) {
  NEED_FIXTURES();
  app_folder app;
  const fs::path out = app.dir.path / "App.exe";
  ASSERT_EQ(pack(fixtures / "launcher.exe", app.root, out, texts("Acme", "App", "1.0.0.0")), "");
  verify_report report;
  ASSERT_EQ(verify_executable(out, &report), verify_outcome::sound)
      << (report.damage.empty() ? "" : report.damage[0]);
  EXPECT_EQ(report.entries, 3u);
  EXPECT_TRUE(report.has_settings);

  const image_view view(read_bytes_from(out));
  const pe_resource_item* payload = view.find(10, 27);
  ASSERT_NE(payload, nullptr);
  // Offset 4 of the settings record is its mode byte. A code byte is covered only by the PE
  // checksum, so that is the only message expected for it.
  const struct {
    const char* what;
    std::uint64_t at;
    std::vector<const char*> found;
  } cases[] = {
      // Inside the main library's content: the frame checksum fails, and so
      // does the PE checksum.
      {"a payload byte",
       payload->file_offset + payload->size / 2,
       {"payload: frame 2", "PE checksum"}},
      {"a code byte", view.section(".text").raw_offset + 100, {"PE checksum"}},
      {"the settings' mode", view.find(10, 28)->file_offset + 4, {"settings:", "PE checksum"}},
  };
  for (const auto& c : cases) {
    bytes damaged = view.file;
    // XOR with 0x40 flips one bit and leaves every other byte as packed.
    damaged[c.at] ^= 0x40;
    const fs::path file = app.dir.path / "damaged.exe";
    write_bytes_to(file, damaged);
    ASSERT_EQ(verify_executable(file, &report), verify_outcome::damaged) << c.what;
    std::string all;
    // The messages are joined so each expected fragment may be found in any of them.
    for (const std::string& d : report.damage) all += d + "\n";
    for (const char* text : c.found)
      EXPECT_NE(all.find(text), std::string::npos) << c.what << ":\n" << all;
  }
  write_bytes_to(app.dir.path / "text.exe", bytes{'n', 'o', 'p', 'e'});
  // Four bytes of text are not an image at all, so the outcome is unreadable rather than damaged.
  EXPECT_EQ(verify_executable(app.dir.path / "text.exe", &report), verify_outcome::unreadable);
}

// No fixture needed: payload files are extracted as executables are, and on
// Windows (under Wine) drive and root names mean what they say.
TEST(ExeReadBack, ExtractRefusesNamesThatWouldLeaveTheFolder) {
  scratch_dir dir;
  // A parent step, a rooted name, a drive with and without a root, a climb out of a subfolder, an
  // empty component, a "." component and a UNC path.
  const std::vector<std::u16string> escaping = {
      u"..\\up.txt",        u"\\rooted.txt", u"C:\\drive.txt", u"C:drive.txt",
      u"a\\..\\..\\up.txt", u"a\\\\b.txt",   u"dir\\.\\x",     u"\\\\server\\share\\x"};
  for (const std::u16string& name : escaping) {
    // A good entry before the bad one: it must not be written either.
    const bytes payload =
        payload_from_archive(archive_of({{u"main.dll", bytes{1, 2, 3}}, {name, bytes{4, 5}}}), {});
    const fs::path file = dir.path / "escaping.payload";
    write_bytes_to(file, payload);
    // The target is two levels below a folder that does not exist, so any folder created would
    // show up in the checks below.
    const fs::path target = dir.path / "escape" / "inside";
    extract_stats stats;
    std::string error;
    EXPECT_FALSE(extract_executable(file, target, &stats, &error));
    EXPECT_NE(error.find("nothing extracted"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.path / "escape")) << error;
    EXPECT_FALSE(fs::exists(dir.path / "up.txt"));
    EXPECT_FALSE(fs::exists(dir.path / "escape" / "up.txt"));
  }
}

TEST(ExeReadBack, ExtractWritesTheFilesAndNothingWhenItMustNot) {
  NEED_FIXTURES();
  app_folder app;
  const fs::path out = app.dir.path / "App.exe";
  ASSERT_EQ(pack(fixtures / "launcher.exe", app.root, out, exe_options()), "");
  extract_stats stats;
  std::string error;
  const fs::path dir = app.dir.path / "x";
  ASSERT_TRUE(extract_executable(out, dir, &stats, &error)) << error;
  EXPECT_EQ(stats.files, 3u);
  EXPECT_TRUE(read_bytes_from(dir / "main.dll") == test_content(70000, 1));
  EXPECT_TRUE(read_bytes_from(dir / "data" / "b.txt") == test_content(300, 2));
  EXPECT_EQ(fs::file_size(dir / "empty.txt"), 0u);

  // Into a folder that holds something: refused, nothing touched.
  EXPECT_FALSE(extract_executable(out, dir, &stats, &error));
  // The second extract goes into the same folder, which now holds the extracted files, and is
  // refused for that reason.
  EXPECT_NE(error.find("not an empty folder"), std::string::npos) << error;

  // A damaged payload: nothing written.
  bytes damaged = read_bytes_from(out);
  const image_view view(damaged);
  const pe_resource_item* payload = view.find(10, 27);
  // One bit flipped in the middle of the payload, as in the verify test.
  damaged[payload->file_offset + payload->size / 2] ^= 0x40;
  write_bytes_to(app.dir.path / "damaged.exe", damaged);
  EXPECT_FALSE(
      extract_executable(app.dir.path / "damaged.exe", app.dir.path / "d", &stats, &error));
  // Not even the target folder is created when the payload is damaged.
  EXPECT_FALSE(fs::exists(app.dir.path / "d")) << error;
}

}  // namespace
