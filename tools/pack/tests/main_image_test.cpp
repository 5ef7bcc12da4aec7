// The main file's headers decide the entry: library or program by the DLL
// flag, the machines the launcher can load or start, the subsystems it can
// start, and the launcher flavour that follows. Headers are built here byte by
// byte for the machines no compiler of this project makes, and checked against
// the MinGW-built fixtures for the ones it does.
#include "tools/pack/image/pe/main_image.h"
#include "pack_test_support.h"

#include "tools/pack/write/file_io.h"

#include <gtest/gtest.h>

namespace {

// A PE image of headers only: DOS header, signature, file header and an
// optional header of the kind given, with 16 empty data directories and no
// sections.
bytes pe_headers(std::uint16_t machine, std::uint16_t magic, std::uint16_t characteristics,
                 std::uint16_t subsystem) {
  const std::size_t optional_size = magic == optional_magic_pe32 ? 96 + 128 : 112 + 128;
  bytes b(0x40 + 24 + optional_size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  store_u32le(&b[0x3C], 0x40);
  b[0x40] = 'P';
  b[0x41] = 'E';
  store_u16le(&b[0x44], machine);
  store_u16le(&b[0x44 + 16], static_cast<std::uint32_t>(optional_size));
  store_u16le(&b[0x44 + 18], characteristics);
  unsigned char* optional = &b[0x58];
  store_u16le(optional, magic);
  store_u16le(optional + 68, subsystem);
  store_u32le(optional + (magic == optional_magic_pe32 ? 92 : 108), 16);
  return b;
}

// An MZ header whose PE header offset is 0: what a DOS program has.
bytes dos_program() {
  bytes b(0x80, 0);
  b[0] = 'M';
  b[1] = 'Z';
  return b;
}

bool inspect(const bytes& image, main_image* out, std::string* error) {
  byte_source source;
  source.memory = image.data();
  source.size = image.size();
  return inspect_main_image(source, out, error);
}

constexpr std::uint16_t exe = file_is_executable;
constexpr std::uint16_t dll = file_is_executable | file_is_dll;
constexpr std::uint16_t pe32 = optional_magic_pe32;
constexpr std::uint16_t pe64 = optional_magic_pe32plus;

TEST(MainImage, KindMachineAndSubsystemDecideWhatTheLauncherCanDo) {
  const struct {
    const char* what;
    bytes image;
    const char* refused;  // nullptr: accepted
    bool program;
  } cases[] = {
      {"x64 console program", pe_headers(machine_x64, pe64, exe, 3), nullptr, true},
      {"x64 windowed program", pe_headers(machine_x64, pe64, exe, 2), nullptr, true},
      {"x86 program (started under WOW64)", pe_headers(machine_x86, pe32, exe, 3), nullptr, true},
      {"x64 DLL", pe_headers(machine_x64, pe64, dll, 2), nullptr, false},
      // The DLL flag decides, whatever the subsystem says.
      {"x64 DLL of the console subsystem", pe_headers(machine_x64, pe64, dll, 3), nullptr, false},
      {"x86 DLL", pe_headers(machine_x86, pe32, dll, 2),
       "is a DLL for x86 (32-bit); the launcher is an x64 process and loads x64 DLLs only", false},
      {"ARM64 DLL", pe_headers(machine_arm64, pe64, dll, 2), "is a DLL for ARM64", false},
      {"ARM64 program", pe_headers(machine_arm64, pe64, exe, 3),
       "is a program for ARM64; the launcher, an x64 program, starts x64 and x86 programs only",
       true},
      {"32-bit ARM program", pe_headers(0x01C4, pe32, exe, 2), "is a program for ARM (32-bit)",
       true},
      {"unknown machine", pe_headers(0x1234, pe64, exe, 2), "is a program for machine 0x1234",
       true},
      {"native subsystem", pe_headers(machine_x64, pe64, exe, 1),
       "the native (a driver or a system process) subsystem (1)", true},
      {"EFI application", pe_headers(machine_x64, pe64, exe, 10), "the EFI subsystem (10)", true},
      {"no subsystem", pe_headers(machine_x64, pe64, exe, 0), "the unknown subsystem (0)", true},
      {"not marked executable", pe_headers(machine_x64, pe64, 0, 3),
       "is not marked as an executable image", true},
      {"x64 machine, 32-bit header", pe_headers(machine_x64, pe32, exe, 3),
       "is a damaged PE image: an x64 image with a 32-bit (PE32) optional header", true},
      {"x86 machine, 64-bit header", pe_headers(machine_x86, pe64, exe, 3),
       "is a damaged PE image: an x86 (32-bit) image with a 64-bit (PE32+) optional header", true},
      {"a text file", bytes{'e', 'c', 'h', 'o', ' ', 'h', 'i'},
       "is not a PE image (no MZ header); --main names a DLL or a program", false},
      {"a DOS program", dos_program(), "is not a PE image (no PE signature at 0x0)", false},
      {"an unknown optional header", pe_headers(machine_x64, 0x107, exe, 3),
       "is a damaged PE image: unknown PE optional header kind 0x107", false},
  };
  for (const auto& c : cases) {
    main_image image;
    std::string error;
    const bool ok = inspect(c.image, &image, &error);
    EXPECT_EQ(ok, c.refused == nullptr) << c.what << ": " << error;
    if (c.refused) {
      EXPECT_NE(error.find(c.refused), std::string::npos) << c.what << ": " << error;
    } else {
      EXPECT_EQ(image.program, c.program) << c.what;
    }
  }
}

TEST(MainImage, CutHeadersAreRefusedAtEveryLength) {
  const bytes whole = pe_headers(machine_x64, pe64, exe, 3);
  main_image image;
  std::string error;
  ASSERT_TRUE(inspect(whole, &image, &error)) << error;
  // A copy of exactly `cut` bytes each time, so that a read past it shows
  // under the sanitizers.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const bytes head(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(inspect(head, &image, &error)) << cut;
    EXPECT_TRUE(error.find("is not a PE image") == 0 || error.find("is a damaged PE image") == 0)
        << cut << ": " << error;
  }
}

TEST(MainImage, BuiltProgramsAndLibrariesAreToldApart) {
  NEED_FIXTURES();
  const struct {
    const char* file;
    bool program;
    std::uint16_t subsystem;
  } cases[] = {{"program_console.exe", true, subsystem_windows_console},
               {"program_windowed.exe", true, subsystem_windows_gui},
               {"no_resources.exe", true, subsystem_windows_console},
               // A DLL named like a program, and a program named like a DLL:
               // the extension never decides.
               {"program_dll.dll", false, subsystem_windows_console},
               {"main_named.dll", true, subsystem_windows_gui}};
  scratch_dir dir;
  write_bytes_to(dir.path / "main_named.dll", read_bytes_from(fixtures / "program_windowed.exe"));
  for (const auto& c : cases) {
    const std::filesystem::path file =
        std::string(c.file) == "main_named.dll" ? dir.path / c.file : fixtures / c.file;
    main_image image;
    std::string error;
    ASSERT_TRUE(inspect(read_bytes_from(file), &image, &error)) << c.file << ": " << error;
    EXPECT_EQ(image.program, c.program) << c.file;
    EXPECT_EQ(image.machine, machine_x64) << c.file;
    if (c.program) {
      EXPECT_EQ(image.subsystem, c.subsystem) << c.file;
    }
  }
}

TEST(MainImage, TheFlavourFollowsTheOptionsThenTheSubsystem) {
  main_image library;
  main_image console_program;
  console_program.program = true;
  console_program.subsystem = subsystem_windows_console;
  main_image windowed_program;
  windowed_program.program = true;
  windowed_program.subsystem = subsystem_windows_gui;
  const struct {
    const char* what;
    const main_image& image;
    bool console_option;
    bool windowed_option;
    bool console;
  } cases[] = {
      {"library", library, false, false, false},
      {"library, --console", library, true, false, true},
      {"library, --windowed", library, false, true, false},
      {"console program", console_program, false, false, true},
      {"console program, --windowed", console_program, false, true, false},
      {"console program, --console", console_program, true, false, true},
      {"windowed program", windowed_program, false, false, false},
      {"windowed program, --console", windowed_program, true, false, true},
      {"windowed program, --windowed", windowed_program, false, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(console_launcher_chosen(c.console_option, c.windowed_option, c.image), c.console)
        << c.what;
}

}  // namespace
