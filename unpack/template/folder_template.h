// Base folders chosen by whoever packs or runs the application, in place of the
// temporary folder (temp mode's run folders) and the local application data
// (cache mode's product folders). Company machines forbid running code from
// %TEMP% (software restriction policies, AppLocker), some mount it noexec or on
// a RAM disk, services have none of their own: so the packer stores a template
// (--unpack-dir, --cache-dir) and an administrator's variable overrides it
// (KAPRIX_ONEFILE_UNPACK_DIR, KAPRIX_ONEFILE_CACHE_DIR).
//
// A template is text in which
//   %NAME%     is the value of the environment variable NAME, taken as it is
//              (a "%" in the value is not looked at again); a variable that is
//              not set, or set to nothing, refuses the template: it never
//              silently becomes text or nothing
//   %%         is one percent sign
//   {EXE_DIR}  is the folder of the packed executable
//   {{         is one "{"; "}" is always itself
// {EXE_DIR}, a full path itself, may only begin the template. A "%" or "{"
// that begins none of these is refused, as is a name that holds
// "=" or a control character or that begins with KAPRIX_ (the launcher's own
// variables differ between its processes, which must arrive at one folder).
// Names are compared without regard to ASCII case, as Windows compares them.
//
// The expansion must be a full path ("C:\..." or a share "\\server\share...",
// "/" counting as "\") of at most folder_base_max_units units, holding no
// control character, none of < > " | ? * and no ":" but the drive's.
//
// Builds without windows.h: the packer checks with the same code the launcher
// expands with, and the host tests run it under the sanitizers.
#pragma once

#include <stddef.h>

#include "base/wide.h"
#include "payload/format.h"

// The two bases and the names a person uses for each: the packer's option and
// the variable that overrides what it stored.
enum folder_template_kind { folder_template_unpack = 0, folder_template_cache = 1 };
const char* folder_template_option(folder_template_kind kind);
const char* folder_template_variable(folder_template_kind kind);

// A base of at most this many units leaves room below it for the run's folder
// (or the company, product and build folders), its lock file and a main
// library's name within the 1023 units a main library path may take.
const size_t folder_base_max_units = 511;
const size_t folder_base_capacity = folder_base_max_units + 1;

enum folder_template_fault {
  folder_template_sound = 0,
  folder_template_empty,          // no text at all, or an expansion to nothing
  folder_template_lone_percent,   // offset: a "%" that begins no %NAME% and no %%
  folder_template_bad_name,       // offset: %NAME% with "=" or a control character
  folder_template_own_name,       // offset: %KAPRIX_...%
  folder_template_lone_brace,     // offset: a "{" that begins no {EXE_DIR} and no {{
  folder_template_late_exe_dir,   // offset: {EXE_DIR} after the template's start
  folder_template_bad_character,  // offset in the text checked (the template when
                                  // packing, the expansion at run time)
  folder_template_relative,       // not a full path, or (packing) cannot become one
  folder_template_unset,          // offset: the "%" before a name not set or empty
  folder_template_too_long,       // the expansion passes folder_base_max_units
};

struct folder_template_problem {
  folder_template_fault fault;
  size_t offset;
};

// The template's own faults, at pack time: its syntax, its literal characters,
// and a beginning that rules out a full path whatever the variables hold (all
// of it when it names no variable, with {EXE_DIR} a full path).
folder_template_problem check_folder_template(const wchar16* text);

// Expands text into output (folder_base_capacity units), exe_dir for
// {EXE_DIR}, the variables looked up in environment, a block of "NAME=value"
// texts each closed by a zero unit, the block by a second one. Then checks the
// expansion as a base (full path, characters, length). The syntax is checked
// too: a template from a variable has not been through the packer.
folder_template_problem expand_folder_template(wchar16* output, const wchar16* text,
                                               const wchar16* exe_dir, const wchar16* environment);
