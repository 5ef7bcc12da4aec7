// The application's main file as the launcher will meet it: a DLL whose
// run_code it loads into its own x64 process, or a program it starts as a
// process of its own. Decided from the PE headers (the DLL flag of the file
// header), never from the file's extension, and refused here, when packing,
// when the launcher could do neither: on a user's machine that would only
// show as an error at start.
#pragma once

#include "tools/pack/image/pe/pe_resource.h"

#include <cstdint>
#include <string>

struct main_image {
  bool program = false;  // false: a DLL
  std::uint16_t machine = 0;
  std::uint16_t subsystem = 0;
  pe_layout layout;  // for reading the program's resources
};

// Reads the main file's headers. False with a one-line reason (to follow the
// file's name) when the launcher can neither load nor start it: not a PE
// image, damaged headers, not marked executable, a DLL that is not x64 (the
// launcher is an x64 process), a program for a machine other than x64 or x86
// (the two an x64 Windows starts), a program for no Windows subsystem.
bool inspect_main_image(const byte_source& source, main_image* image, std::string* error);

// "x64", "x86", "ARM64", ... or "machine 0x1234".
std::string machine_name(std::uint16_t machine);

// The launcher flavour: --console and --windowed decide when given (at most
// one of them); else a program of the console subsystem gets the console
// launcher, so that shells wait for it and it shares their console, and
// everything else the windowed one.
bool console_launcher_chosen(bool console, bool windowed, const main_image& image);
