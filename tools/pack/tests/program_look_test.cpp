// What a program entry lends the packed executable: its first icon group, its
// file version and the texts of its first string table, each option given
// winning on its own, each text that cannot be used left at its default with a
// warning, and damaged resources never fatal. The version reader is checked on
// blocks spelt out here byte by byte, the way different resource compilers lay
// them out.
#include "tools/pack/image/program_look.h"
#include "pack_test_support.h"
#include "tools/pack/image/pe/launcher_image.h"
#include "tools/pack/read/inspect.h"

#include "tools/pack/write/file_io.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fs = std::filesystem;

namespace {

// ---- The version reader -----------------------------------------------------

void put_text(bytes* out, const std::u16string& text, bool zero = true) {
  // Each UTF-16 unit goes out little-endian, low byte first, so u"A" (0x0041) becomes 0x41, 0x00.
  for (char16_t unit : text) {
    out->push_back(static_cast<unsigned char>(unit & 0xFF));
    out->push_back(static_cast<unsigned char>(unit >> 8));
  }
  // The zero unit is two zero bytes. Passing zero = false leaves a text without its terminator.
  if (zero) out->insert(out->end(), 2, 0);
}

// Pads against the size of the vector it is given. Each node is built in its own vector from
// offset 0, so keys, values and children land 4-aligned from the node's start. For example,
// "VS_VERSION_INFO" gives 6 + 32 = 38 bytes, padded to 40.
void pad(bytes* out) {
  while (out->size() % 4 != 0) out->push_back(0);
}

// One node: header, key, padding, value, children (each padded).
bytes node(const std::u16string& key, std::uint16_t value_length, const bytes& value,
           const std::vector<bytes>& children = {}) {
  // The six header bytes are the node's length, its value length and its type. They are filled at
  // the end, once the length is known.
  bytes out(6, 0);
  put_text(&out, key);
  // Padding after the key, so the value starts on a 4-byte boundary.
  pad(&out);
  // The value is copied without padding after it. Padding is added only before each child, so a
  // childless node ends exactly at its value.
  out.insert(out.end(), value.begin(), value.end());
  for (const bytes& child : children) {
    pad(&out);
    out.insert(out.end(), child.begin(), child.end());
  }
  // The node's length covers header, key, value and children but no padding after the last child.
  // Parents measure children by this field.
  store_u16le(&out[0], static_cast<std::uint32_t>(out.size()));
  // The value length is whatever the caller passes, not derived from `value`. That lets tests
  // write lengths in units, in bytes, or at odds with the value, such as 40 for a 52-byte fixed
  // part.
  store_u16le(&out[2], value_length);
  // The type field is 1 for every node built here, whether its value is text or the binary fixed
  // part.
  store_u16le(&out[4], 1);
  return out;
}

// A String node; `in_bytes`: the value length counted in bytes, as some
// resource compilers write it.
bytes text(const std::u16string& key, const std::u16string& value, bool in_bytes = false) {
  bytes v;
  put_text(&v, value);
  // The count includes the zero unit. "Acme" gives 5 units, or 10 when in_bytes counts bytes.
  const std::uint32_t units = static_cast<std::uint32_t>(value.size() + 1);
  return node(key, static_cast<std::uint16_t>(in_bytes ? 2 * units : units), v);
}

// A 52-byte fixed part. The signature and structure version are at 0 and 4, the file version's
// high and low halves at 8 and 12, and everything past 20 is zero.
bytes fixed_part(std::uint32_t most, std::uint32_t least) {
  bytes f(52, 0);
  store_u32le(&f[0], 0xFEEF04BD);
  store_u32le(&f[4], 0x10000);
  store_u32le(&f[8], most);
  store_u32le(&f[12], least);
  // A product version distinct from the file version lets the tests show which one the reader
  // returns as its numbers.
  store_u32le(&f[16], 0x00090009);  // product version: never taken
  return f;
}

bytes var_info() {
  // The four value bytes are the two little-endian 16-bit halves of the table key "040904B0", so
  // translation and table agree.
  return node(u"VarFileInfo", 0, {}, {node(u"Translation", 4, {0x09, 0x04, 0xB0, 0x04})});
}

bytes strings(const std::vector<bytes>& tables) {
  // StringFileInfo holds the tables as its children and has no value of its own.
  return node(u"StringFileInfo", 0, {}, tables);
}

bytes table(const std::vector<bytes>& texts) {
  // Every table built here has the same key. The "first of two tables" case builds its second
  // table by hand under another key.
  return node(u"040904B0", 0, {}, texts);
}

// Shared by both version tests. It carries no FileVersion or ProductVersion text, so those stay
// empty in the cases that use it unchanged.
const std::vector<bytes> four_texts = {text(u"CompanyName", u"Acme"), text(u"ProductName", u"Tool"),
                                       text(u"FileDescription", u"A tool"),
                                       text(u"LegalCopyright", u"(c) Acme")};

TEST(VersionReader, ReadsTheLayoutsResourceCompilersWrite) {
  // fixed_part(0x00030001, 0x00040001) splits into the 16-bit numbers 3, 1, 4, 1, high half first,
  // which every case with numbers expects.
  const bytes fixed = fixed_part(0x00030001, 0x00040001);
  std::vector<bytes> with_versions = four_texts;
  // Blanks around the text are expected to be trimmed away, giving "21.07".
  with_versions.push_back(text(u"FileVersion", u" 21.07 "));
  // The lower-case key with a length counted in bytes must still be read as ProductVersion
  // "22.12.0".
  with_versions.push_back(text(u"productversion", u"22.12.0", true));
  const struct {
    const char* what;
    bytes block;
    bool has_numbers;
    std::u16string company, product, description, copyright;
    // Version texts default to empty, so only the case that adds them needs to spell them out.
    std::u16string file_version = u"", product_version = u"";
  } cases[] = {
      {"fixed part, strings, translations",
       node(u"VS_VERSION_INFO", 52, fixed, {strings({table(four_texts)}), var_info()}), true,
       u"Acme", u"Tool", u"A tool", u"(c) Acme"},
      {"version texts as the program writes them",
       node(u"VS_VERSION_INFO", 52, fixed, {strings({table(with_versions)}), var_info()}), true,
       u"Acme", u"Tool", u"A tool", u"(c) Acme", u"21.07", u"22.12.0"},
      {"translations before the strings",
       node(u"VS_VERSION_INFO", 52, fixed, {var_info(), strings({table(four_texts)})}), true,
       u"Acme", u"Tool", u"A tool", u"(c) Acme"},
      {"no fixed part", node(u"VS_VERSION_INFO", 0, {}, {strings({table(four_texts)})}), false,
       u"Acme", u"Tool", u"A tool", u"(c) Acme"},
      {"value lengths in bytes, keys in another case",
       node(u"VS_VERSION_INFO", 52, fixed,
            {strings({table(
                {text(u"companyname", u"Acme", true), text(u"PRODUCTNAME", u"Tool", true)})})}),
       true, u"Acme", u"Tool", u"", u""},
      {"blanks around a text, an empty text, a text cut at its zero",
       node(u"VS_VERSION_INFO", 52, fixed,
            {strings({table({text(u"CompanyName", u"  Acme Tools "), text(u"ProductName", u""),
                             text(u"FileDescription", std::u16string(u"A\0B", 3))})})}),
       true, u"Acme Tools", u"", u"A", u""},
      {"the first of two tables",
       node(u"VS_VERSION_INFO", 52, fixed,
            {strings({table({text(u"CompanyName", u"First")}),
                      node(u"040704B0", 0, {},
                           {text(u"CompanyName", u"Second"), text(u"ProductName", u"Second")})})}),
       true, u"First", u"", u"", u""},
      {"no string table", node(u"VS_VERSION_INFO", 52, fixed, {var_info()}), true, u"", u"", u"",
       u""},
  };
  for (const auto& c : cases) {
    version_found found;
    std::string error;
    // Every case here is well formed, so each must be read; a refusal reports the case's name and
    // reason.
    ASSERT_TRUE(read_version_resource(c.block, &found, &error)) << c.what << ": " << error;
    EXPECT_EQ(found.has_numbers, c.has_numbers) << c.what;
    if (c.has_numbers) {
      // The numbers come from the file-version words of `fixed`: 0x00030001 gives 3 and 1,
      // 0x00040001 gives 4 and 1.
      const std::uint16_t want[4] = {3, 1, 4, 1};
      EXPECT_EQ(std::memcmp(found.numbers, want, sizeof want), 0) << c.what;
    }
    EXPECT_EQ(found.company, c.company) << c.what;
    EXPECT_EQ(found.product, c.product) << c.what;
    EXPECT_EQ(found.description, c.description) << c.what;
    EXPECT_EQ(found.copyright, c.copyright) << c.what;
    EXPECT_EQ(found.file_version, c.file_version) << c.what;
    EXPECT_EQ(found.product_version, c.product_version) << c.what;
  }
}

TEST(VersionReader, MalformedBlocksAreRefusedWithTheReason) {
  // This fixed part has its signature, so a refusal of `good` could only come from the byte
  // changed afterwards.
  const bytes fixed = fixed_part(0x00010000, 0);
  const bytes good = node(u"VS_VERSION_INFO", 52, fixed, {strings({table(four_texts)})});
  bytes bad_signature = good;
  bad_signature[40] ^= 1;  // the fixed part begins at 40 (6 + 32 key bytes, padded)
  bytes long_child = good;
  // 92 is 40 bytes of header and key plus the 52-byte fixed part. It is already 4-aligned, so
  // StringFileInfo begins there and its length field is its first two bytes. 0x7000 is far more
  // than the root holds.
  store_u16le(&long_child[92], 0x7000);  // StringFileInfo's length
  bytes endless_key = node(u"VS_VERSION_INFO", 0, {});
  // Resizing keeps the header and the key's first four units, "VS_V", so the key runs into the end
  // of the block without a zero unit.
  endless_key.resize(6 + 8);  // the key's first units, no zero unit
  // The stored length is set to the 14 bytes that remain. The root then claims no more than it
  // has, and the missing zero unit is the only fault left.
  store_u16le(&endless_key[0], 14);
  const struct {
    const char* what;
    bytes block;
    const char* why;
  } cases[] = {
      {"another root key", node(u"VS_VERSIONINFO", 52, fixed),
       "does not begin with a VS_VERSION_INFO node"},
      {"a fixed part without its signature", bad_signature, "lacks the signature 0xFEEF04BD"},
      {"a fixed part of 40 bytes",
       node(u"VS_VERSION_INFO", 40, bytes(fixed.begin(), fixed.begin() + 40)),
       "its fixed part is 40 bytes, not 52"},
      {"a child longer than its parent", long_child, "its parent leaves"},
      {"a key without its zero unit", endless_key, "has a key without its zero unit"},
      {"a root shorter than its header", bytes{4, 0, 0, 0, 0, 0}, "is 4 bytes long"},
      {"nothing", bytes(), "does not begin with a VS_VERSION_INFO node"},
  };
  // Each block must be refused, and the error must contain the expected fragment.
  for (const auto& c : cases) {
    version_found found;
    std::string error;
    EXPECT_FALSE(read_version_resource(c.block, &found, &error)) << c.what;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
  }
  // Cut anywhere: a reason or a partial read, never a read past the end (a
  // copy of exactly that length, for the sanitizers).
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    // A copy of exactly `cut` bytes, so sanitizer builds catch any read past it.
    bytes head(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    // The root says the cut length, so that the walk goes on into what is cut.
    if (head.size() >= 2) store_u16le(&head[0], static_cast<std::uint32_t>(cut));
    version_found found;
    std::string error;
    // A cut block may still be read in part, so success is allowed. A refusal must carry a reason.
    if (!read_version_resource(head, &found, &error)) {
      EXPECT_FALSE(error.empty()) << cut;
    }
  }
}

// ---- The icon group ---------------------------------------------------------

bytes bitmap(int size) {
  // A 40-byte bitmap header followed by four bytes per pixel; size 16 gives 40 + 1024 = 1064
  // bytes.
  bytes out(40 + 4 * size * size, 0);
  store_u32le(&out[0], 40);
  store_u32le(&out[4], static_cast<std::uint32_t>(size));
  // The stored height is twice the width, the way icon bitmaps count their colour and mask halves
  // together.
  store_u32le(&out[8], static_cast<std::uint32_t>(2 * size));
  return out;
}

// A group naming RT_ICON 5 (16 pixels) and 6 (32 pixels).
bytes group_of_two() {
  std::vector<icon_image> images(2);
  images[0].width = images[0].height = 16;
  images[0].data = bitmap(16);
  images[1].width = images[1].height = 32;
  images[1].data = bitmap(32);
  // Each image's width and height match its bitmap, so the good group passes the size check.
  return icon_group_resource(images, 5);
}

TEST(IconGroup, ImagesComeByTheirIdsAndAreCheckedLikeAnIconFile) {
  // Ids 5 to 7 have images and every other id is absent. Id 7 holds a 48-pixel bitmap that no
  // entry of the good group names.
  const auto image_of = [](std::uint16_t id, bytes* data) {
    if (id == 5) *data = bitmap(16);
    if (id == 6) *data = bitmap(32);
    if (id == 7) *data = bitmap(48);
    return id >= 5 && id <= 7;
  };
  std::vector<icon_image> images;
  std::string error;
  ASSERT_TRUE(icon_images_from_group(group_of_two(), image_of, &images, &error)) << error;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[1].width, 32);
  // The second image keeps its order and data, showing the group's order is the order returned.
  EXPECT_TRUE(images[1].data == bitmap(32));

  const bytes good = group_of_two();
  // Each case starts again from the good group, so only the named bytes differ.
  auto changed = [&](std::uint64_t at, const std::vector<unsigned char>& values) {
    return changed_copy(good, at, values);
  };
  const struct {
    const char* what;
    bytes group;
    const char* why;
  } cases[] = {
      {"five bytes", bytes(good.begin(), good.begin() + 5), "not an icon directory"},
      {"a cursor group", changed(2, {2}), "not an icon directory"},
      {"no images", changed(4, {0}), "names no images"},
      {"entries cut short", bytes(good.begin(), good.begin() + 30), "more than its 30 bytes"},
      {"an image that is not there", changed(6 + 14 + 12, {9, 0}), "(RT_ICON 9) is missing"},
      {"an entry of another size", changed(6 + 14 + 12, {7, 0}), "holds a bitmap of 48x48"},
  };
  // `images` and `error` are reused from the good read above; each call must refuse and set a
  // fresh reason.
  for (const auto& c : cases) {
    EXPECT_FALSE(icon_images_from_group(c.group, image_of, &images, &error)) << c.what;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
  }
}

// ---- Programs built with the MinGW tools -------------------------------------

struct program_read {
  // The look read from one image, together with the warnings reading it gave.
  program_look look;
  std::vector<std::string> warnings;
};

program_read read_look(const bytes& image) {
  byte_source source;
  source.memory = image.data();
  source.size = image.size();
  pe_layout layout;
  std::string error;
  program_read r;
  // A layout failure throws, so a test fails loudly instead of seeing an empty look.
  if (!pe_read_layout(source, &layout, &error)) throw std::runtime_error(error);
  // Reading the look has no failure result; damage shows up only as warnings and missing parts of
  // the look.
  read_program_look(source, layout, &r.look, &r.warnings);
  return r;
}

std::string joined(const std::vector<std::string>& lines) {
  // Each line is followed by a newline, so an empty list gives "" and lists compare as one string.
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// An application folder around a copy of `program` as tool.exe.
struct program_folder {
  scratch_dir dir;
  fs::path root;
  // The program sits in an "app" subfolder of the scratch folder, so outputs written beside it
  // stay outside the packed tree.
  explicit program_folder(const fs::path& program) : root(dir.path / "app") {
    write_bytes_to(root / "tool.exe", read_bytes_from(program));
    // A second file so the packed application holds more than the main program.
    write_bytes_to(root / "lib" / "data.txt", test_content(500, 3));
  }
};

struct packed_result {
  std::string error;
  std::vector<std::string> taken;
  std::vector<std::string> warnings;
};

// Packs as kaprix-pack does: the main file read, then the executable written.
packed_result pack_program(const fs::path& root, const fs::path& out, exe_options options,
                           const look_given& given) {
  packed_result r;
  launcher_image launcher;
  std::vector<pack_file> files;
  main_image image;
  // The payload level is forced to 1 whatever the caller passes.
  options.payload.level = 1;
  exe_stats stats;
  // The steps run in order and stop at the first failure, whose error stays in r.error. An empty
  // error means all four succeeded. files[0] is handed on as the main file, and
  // entry_from_main_file can change `options` before the executable is written.
  if (!launcher_image_read(fixtures / "launcher.exe", &launcher, &r.error) ||
      !collect_pack_files(root, "tool.exe", &files, &r.warnings, &r.error) ||
      !entry_from_main_file(files[0], given, &image, &options, &r.taken, &r.warnings, &r.error) ||
      !pack_executable_file(out, files, launcher, options, &stats, &r.error))
    return r;
  return r;
}

TEST(ProgramLook, ThePackedFileLooksLikeTheProgram) {
  NEED_FIXTURES();
  program_folder app(fixtures / "program_console.exe");
  const fs::path lent = app.dir.path / "lent.exe";
  // With no options and nothing given, every part of the look can come from the program.
  const packed_result r = pack_program(app.root, lent, exe_options(), look_given());
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(joined(r.warnings), "");
  // `taken` lists each part copied from the program in a fixed order: icon, numbers, the two
  // version texts, then the four texts.
  EXPECT_EQ(joined(r.taken),
            "icon\nversion 3.1.4.1\nFileVersion \"3.01.4 beta\"\nProductVersion \"9.8\"\n"
            "company \"Fixture Tools\"\nproduct \"Fixture Tool\"\n"
            "description \"Console fixture program\"\ncopyright \"(c) Fixture Tools\"\n");

  // Its version texts stay as it writes them; the numbers are its file
  // version's.
  launcher_image packed;
  std::string error;
  ASSERT_TRUE(launcher_image_read(lent, &packed, &error)) << error;
  version_found lent_version;
  // Only the version resource is read back. Without one, lent_version stays empty and the checks
  // below fail.
  for (const resource_blob& blob : launcher_resources(packed)) {
    if (blob.type == rt_version) {
      ASSERT_TRUE(read_version_resource(blob.data, &lent_version, &error)) << error;
    }
  }
  EXPECT_EQ(lent_version.file_version, u"3.01.4 beta");
  EXPECT_EQ(lent_version.product_version, u"9.8");
  const std::uint16_t numbers[4] = {3, 1, 4, 1};
  EXPECT_EQ(std::memcmp(lent_version.numbers, numbers, sizeof numbers), 0);

  // The same bytes as when every option names what the program has: its
  // first icon group is the test icon (group 2 comes before group 7), its
  // file version (not its product version) and version texts, the texts of
  // its first table.
  exe_options options;
  options.icon = fixtures / "test.ico";
  options.version = "3.1.4.1";
  options.file_version_text = "3.01.4 beta";
  options.product_version_text = "9.8";
  options.company = "Fixture Tools";
  options.product = "Fixture Tool";
  options.description = "Console fixture program";
  options.copyright = "(c) Fixture Tools";
  const fs::path named = app.dir.path / "named.exe";
  look_given all;
  // Marking every part as given makes the options, not the program, the source of the look.
  all.icon = all.version = all.company = all.product = all.description = all.copyright = true;
  const packed_result n = pack_program(app.root, named, options, all);
  ASSERT_EQ(n.error, "");
  // Nothing is listed as taken because every part was given.
  EXPECT_EQ(joined(n.taken), "");
  // Equal bytes show that taking the look from the program produces the same executable as naming
  // the same values.
  EXPECT_TRUE(read_bytes_from(lent) == read_bytes_from(named));

  verify_report report;
  // The packed file must also pass the library's own verification.
  EXPECT_EQ(verify_executable(lent, &report), verify_outcome::sound) << joined(report.damage);
}

TEST(ProgramLook, EachOptionGivenWinsOnItsOwn) {
  NEED_FIXTURES();
  // The look is read once and reused for every case, since only what is given changes.
  const program_read r = read_look(read_bytes_from(fixtures / "program_console.exe"));
  ASSERT_EQ(joined(r.warnings), "");
  const struct {
    const char* what;
    void (*give)(look_given*);
    const char* taken;
  } cases[] = {
      {"--icon", [](look_given* g) { g->icon = true; },
       "version 3.1.4.1\nFileVersion \"3.01.4 beta\"\nProductVersion \"9.8\"\n"
       "company \"Fixture Tools\"\nproduct \"Fixture Tool\"\n"
       "description \"Console fixture program\"\ncopyright \"(c) Fixture Tools\"\n"},
      {"--version", [](look_given* g) { g->version = true; },
       "icon\ncompany \"Fixture Tools\"\nproduct \"Fixture Tool\"\n"
       "description \"Console fixture program\"\ncopyright \"(c) Fixture Tools\"\n"},
      {"--company and --copyright",
       [](look_given* g) {
         g->company = true;
         g->copyright = true;
       },
       "icon\nversion 3.1.4.1\nFileVersion \"3.01.4 beta\"\nProductVersion \"9.8\"\n"
       "product \"Fixture Tool\"\ndescription \"Console fixture program\"\n"},
      {"--product and --description",
       [](look_given* g) {
         g->product = true;
         g->description = true;
       },
       "icon\nversion 3.1.4.1\nFileVersion \"3.01.4 beta\"\nProductVersion \"9.8\"\n"
       "company \"Fixture Tools\"\ncopyright \"(c) Fixture Tools\"\n"},
  };
  for (const auto& c : cases) {
    look_given given;
    c.give(&given);
    exe_options options;
    // Every text option holds a value unlike the program's, so each check below tells which source
    // won.
    options.version = "7.7.7.7";
    options.company = "Given Co";
    options.product = "Given Product";
    options.description = "Given description";
    options.copyright = "Given copyright";
    std::vector<std::string> taken;
    std::vector<std::string> warnings;
    // take_program_look fills only the parts not marked as given and lists each one it fills in
    // `taken`.
    take_program_look(r.look, given, &options, &taken, &warnings);
    EXPECT_EQ(joined(taken), c.taken) << c.what;
    EXPECT_EQ(joined(warnings), "") << c.what;
    // The program's icon images are copied in only when no icon was given.
    EXPECT_EQ(options.icon_images.empty(), given.icon) << c.what;
    EXPECT_EQ(options.version == "7.7.7.7", given.version) << c.what;
    // With --version the texts are the version given, as without a program.
    EXPECT_EQ(options.file_version_text.empty(), given.version) << c.what;
    EXPECT_EQ(options.product_version_text.empty(), given.version) << c.what;
    EXPECT_EQ(options.company == "Given Co", given.company) << c.what;
    EXPECT_EQ(options.product == "Given Product", given.product) << c.what;
    EXPECT_EQ(options.description == "Given description", given.description) << c.what;
    EXPECT_EQ(options.copyright == "Given copyright", given.copyright) << c.what;
  }
}

TEST(ProgramLook, TextsThatCannotBeUsedKeepTheirDefaults) {
  NEED_FIXTURES();
  program_folder app(fixtures / "program_windowed.exe");
  const fs::path out = app.dir.path / "App.exe";
  const packed_result r = pack_program(app.root, out, exe_options(), look_given());
  ASSERT_EQ(r.error, "");
  // No icon and no product name in the program: nothing said about them.
  EXPECT_EQ(joined(r.taken), "version 0.9.0.12\nProductVersion \"1.0\"\n");
  const std::string warnings = joined(r.warnings);
  // Each fragment must appear somewhere in the joined warnings. Control characters are shown
  // escaped, and the description's length is given in UTF-16 units against a limit of 255.
  for (const char* expected :
       {"the program's CompanyName \"Fixture: Tools\" cannot name a folder on Windows: ",
        "; the company stays \"Tarvolin\"\n", "the program's FileDescription \"ddd",
        "is 300 UTF-16 units long; at most 255; the "
        "description stays the product name\n",
        "the program's LegalCopyright \"line one\\x0Aline two\" contains a control character; "
        "the copyright stays the company name\n",
        "the program's FileVersion \"0.9\\x09beta\" contains a control character; the "
        "FileVersion stays the version numbers\n"})
    EXPECT_NE(warnings.find(expected), std::string::npos) << expected << "\n" << warnings;
  // Exactly four warnings: the fragments above, and nothing else.
  EXPECT_EQ(r.warnings.size(), 4u) << warnings;

  // The launcher's own icon stayed; the defaults are what the settings hold.
  launcher_image packed;
  launcher_image fixture;
  std::string error;
  ASSERT_TRUE(launcher_image_read(out, &packed, &error)) << error;
  ASSERT_TRUE(launcher_image_read(fixtures / "launcher.exe", &fixture, &error)) << error;
  // Returns the first icon group's data, or empty when the image has none.
  auto group = [](const launcher_image& image) {
    for (const resource_blob& r : launcher_resources(image))
      if (r.type == rt_group_icon) return r.data;
    return bytes();
  };
  // The fixture must have an icon; otherwise the equality below would hold trivially.
  EXPECT_FALSE(group(fixture).empty());
  EXPECT_TRUE(group(packed) == group(fixture));
}

TEST(ProgramLook, AProgramWithoutResourcesLendsNothingAndSaysNothing) {
  NEED_FIXTURES();
  const program_read r = read_look(read_bytes_from(fixtures / "no_resources.exe"));
  // Without resources the look is empty, and no warning is given.
  EXPECT_TRUE(r.look.icon.empty());
  EXPECT_FALSE(r.look.version.has_numbers);
  EXPECT_EQ(joined(r.warnings), "");
}

TEST(ProgramLook, DamagedResourcesAreNotFatal) {
  NEED_FIXTURES();
  const bytes good = read_bytes_from(fixtures / "program_console.exe");
  byte_source source;
  source.memory = good.data();
  source.size = good.size();
  pe_layout layout;
  std::vector<pe_resource_item> items;
  std::string error;
  ASSERT_TRUE(pe_read_layout(source, &layout, &error)) << error;
  ASSERT_TRUE(pe_list_resources(source, layout, &items, &error)) << error;
  std::uint64_t tree = 0;
  // The root directory of the resource tree is mapped to a file offset, requiring its 16 header
  // bytes to lie within the file.
  ASSERT_TRUE(pe_rva_to_offset(layout, layout.directory_address[pe_directory_resources], 16,
                               good.size(), &tree));
  const pe_resource_item* group = nullptr;
  const pe_resource_item* version = nullptr;
  for (const pe_resource_item& item : items) {
    // The first icon group is kept, while a later version resource replaces an earlier one.
    if (item.type == rt_group_icon && !group) group = &item;
    if (item.type == rt_version) version = &item;
  }
  ASSERT_TRUE(group && version);
  EXPECT_EQ(group->id, 2u);  // the tree's first group
  auto changed = [&](std::uint64_t at, const std::vector<unsigned char>& values) {
    return changed_copy(good, at, values);
  };
  const struct {
    const char* what;
    bytes image;
    const char* warning;
    bool icon;
    bool version;
  } cases[] = {
      {"a resource tree of 65535 types", changed(tree + 14, {0xFF, 0xFF}),
       "the program's resources are damaged (", false, false},
      {"the group names a missing image", changed(group->file_offset + 6 + 12, {99, 0}),
       "the program's icon cannot be used (image 1 of the icon group (RT_ICON 99) is missing); "
       "the launcher's icon stays",
       false, true},
      {"a version block shorter than its header", changed(version->file_offset, {3, 0}),
       "the program's version information is malformed (the node at offset 0 is 3 bytes long", true,
       false},
  };
  for (const auto& c : cases) {
    const program_read r = read_look(c.image);
    EXPECT_NE(joined(r.warnings).find(c.warning), std::string::npos)
        << c.what << ": " << joined(r.warnings);
    // Each kind of damage gives exactly one warning, and the other part of the look is still read.
    EXPECT_EQ(r.warnings.size(), 1u) << c.what;
    EXPECT_EQ(!r.look.icon.empty(), c.icon) << c.what;
    EXPECT_EQ(r.look.version.has_numbers, c.version) << c.what;
  }

  // Every byte of the tree, the group and the version block set to values
  // that make counts and offsets as wrong as they can be: warnings at most.
  std::vector<std::uint64_t> targets;
  // 512 bytes from the root cover the tree's directories, which the mapped 16 bytes alone would
  // not.
  for (std::uint64_t i = 0; i < 512; ++i) targets.push_back(tree + i);
  for (std::uint64_t i = 0; i < group->size; ++i) targets.push_back(group->file_offset + i);
  for (std::uint64_t i = 0; i < version->size; ++i) targets.push_back(version->file_offset + i);
  for (std::uint64_t at : targets) {
    // Extreme values push counts and offsets as far out of range as possible.
    for (unsigned char v : {0x00, 0x7F, 0xFF}) {
      // Targets past the end of the file are skipped.
      if (at >= good.size()) continue;
      const program_read r = read_look(changed(at, {v}));
      // Damage may lose the icon, but an icon that is kept never has an image without data.
      for (const icon_image& image : r.look.icon) EXPECT_FALSE(image.data.empty());
    }
  }
}

}  // namespace
