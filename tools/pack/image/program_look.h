// What a program entry lends the packed executable where the options leave it
// open: the icon of its first icon group, and the file version (with the
// program's own FileVersion and ProductVersion texts) and the company,
// product, description and copyright texts of its version information. A user who packs tool.exe
// expects the packed file to look like tool.exe in Explorer and under Details.
//
// Nothing here is fatal: a program without an icon or version information
// leaves the defaults, and a damaged resource section, icon group or version
// block, or a text that cannot be used, leaves them too, with a warning.
#pragma once

#include "tools/pack/image/pack_exe.h"
#include "tools/pack/image/pe/main_image.h"
#include "tools/pack/image/pe/pe_resource.h"
#include "tools/pack/image/resources/icon_file.h"
#include "tools/pack/image/resources/version_info.h"
#include "tools/pack/write/collect.h"

#include <string>
#include <vector>

struct program_look {
  std::vector<icon_image> icon;  // empty: no usable icon group
  version_found version;         // all empty: no usable version information
};

// Reads the first RT_GROUP_ICON in the resource tree's order (what Explorer
// shows) with its RT_ICON images, and RT_VERSION 1.
void read_program_look(const byte_source& source, const pe_layout& layout, program_look* look,
                       std::vector<std::string>* warnings);

// Which of the options a program can lend were given: those always win.
struct look_given {
  bool icon = false;
  bool version = false;
  bool company = false;
  bool product = false;
  bool description = false;
  bool copyright = false;
};

// Puts what the program lends into `options`, one option at a time, for the
// options not given. A text that the checks of pack_exe.h refuse (a company
// that cannot name a folder, a control character, too long) keeps the
// option's default and adds a warning. `taken` lists what was taken, for the
// summary ("icon", "version 3.1.4.1", "company \"...\"", ...).
void take_program_look(const program_look& look, const look_given& given, exe_options* options,
                       std::vector<std::string>* taken, std::vector<std::string>* warnings);

// The main file (the first of `files`) decides the entry: its headers are
// read (main_image.h) and options->entry_kind set; a program also lends what
// `given` leaves open. False with a one-line refusal naming the file;
// `warnings` get what was not taken and why.
bool entry_from_main_file(const pack_file& main, const look_given& given, main_image* image,
                          exe_options* options, std::vector<std::string>* taken,
                          std::vector<std::string>* warnings, std::string* error);
