// The main file's headers: library or program, and whether the launcher can
// use it. See main_image.h.
#include "tools/pack/image/pe/main_image.h"

#include <cstdio>

namespace {

// Names the subsystem numbers for the refusal message. It is reached only for values other than
// the Windows windowed (2) and console (3) subsystems, so those two have no case here.
std::string subsystem_name(std::uint16_t subsystem) {
  switch (subsystem) {
    case 1:
      return "native (a driver or a system process)";
    case 5:
      return "OS/2";
    case 7:
      return "POSIX";
    case 9:
      return "Windows CE";
    case 10:
    case 11:
    case 12:
    case 13:
      return "EFI";
    case 14:
      return "Xbox";
    case 16:
      return "Windows boot";
    default:
      return "unknown";
  }
}

}  // namespace

// A machine value with no case falls to the hex form with four digits, so 0x1C0 gives "machine
// 0x01C0". The 24 bytes hold "machine 0x", at most four digits for a 16-bit value, and the
// terminator.
std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case machine_x64:
      return "x64";
    case machine_x86:
      return "x86 (32-bit)";
    case machine_arm64:
      return "ARM64";
    case 0x01C4:
      return "ARM (32-bit)";
    case 0x0200:
      return "Itanium";
    default:
      char text[24];
      std::snprintf(text, sizeof text, "machine 0x%04X", machine);
      return text;
  }
}

bool inspect_main_image(const byte_source& source, main_image* image, std::string* error) {
  *image = main_image();
  // The reason is kept apart so that it can be wrapped. Both of pe_read_layout's messages for a
  // missing MZ or PE signature begin with "not a PE image", and that separates a wrong kind of
  // file from a damaged one.
  std::string why;
  if (!pe_read_layout(source, &image->layout, &why)) {
    *error = why.compare(0, 14, "not a PE image") == 0
                 ? "is " + why + "; --main names a DLL or a program"
                 : "is a damaged PE image: " + why;
    return false;
  }
  const pe_layout& layout = image->layout;
  // The DLL flag alone decides between program and library; the file's name plays no part.
  image->program = (layout.characteristics & file_is_dll) == 0;
  image->machine = layout.machine;
  image->subsystem = layout.subsystem;
  if ((layout.characteristics & file_is_executable) == 0) {
    *error =
        "is not marked as an executable image (a linker's unfinished output); Windows "
        "would neither load nor start it";
    return false;
  }
  // The header kind must go with the machine, or the fields read above are
  // not where they were read from.
  const bool wide = layout.optional_magic == optional_magic_pe32plus;
  // Only x64 and x86 are paired with a header kind; any other machine passes this check with
  // either kind.
  if ((layout.machine == machine_x64 && !wide) || (layout.machine == machine_x86 && wide)) {
    *error = "is a damaged PE image: an " + machine_name(layout.machine) + " image with a " +
             (wide ? "64-bit (PE32+)" : "32-bit (PE32)") + " optional header";
    return false;
  }
  // DLLs leave here, so their subsystem is never checked, only that they are x64.
  if (!image->program) {
    if (layout.machine != machine_x64) {
      *error = "is a DLL for " + machine_name(layout.machine) +
               "; the launcher is an x64 process and loads x64 DLLs only";
      return false;
    }
    return true;
  }
  if (layout.machine != machine_x64 && layout.machine != machine_x86) {
    *error = "is a program for " + machine_name(layout.machine) +
             "; the launcher, an x64 program, starts x64 and x86 programs only";
    return false;
  }
  if (layout.subsystem != subsystem_windows_gui && layout.subsystem != subsystem_windows_console) {
    *error = "is a program for the " + subsystem_name(layout.subsystem) + " subsystem (" +
             std::to_string(layout.subsystem) +
             "), not a Windows console or windowed program; the launcher cannot start it";
    return false;
  }
  return true;
}

// An explicit flag wins: with --windowed this returns false. With neither flag, a program of
// subsystem 3 gets the console launcher, and a DLL never does, whatever its subsystem field holds.
bool console_launcher_chosen(bool console, bool windowed, const main_image& image) {
  if (console || windowed) return console;
  return image.program && image.subsystem == subsystem_windows_console;
}
