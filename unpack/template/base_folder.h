// The base folder that a packer or an administrator chose (folder_template.h)
// made ready before anything is unpacked below it: expanded, made when it is
// missing, and held open as the real folder it is. Kept apart from the
// folders' own preparation (write/unpack.h, cache/cache.h), which goes on below the base
// exactly as below the temporary folder or the local application data.
//
// A base is never followed through a link: one that is a symbolic link, a
// junction or a mount point is refused, and the folder is held open without
// delete sharing for the whole run, so it cannot be renamed or replaced by a
// link while the run's folders are made, used and removed below it. A
// missing base is made with the access list it inherits from the folder
// above, as any new folder there: it may be shared by several users, and
// what needs to be private is each run's folder inside it, which is made
// with an access list for the user alone. Nothing here ever removes a base.
#pragma once

#include "base/wide.h"
#include "unpack/template/folder_template.h"

// Temp mode: fills target_directory with "<base>\onefile_{PID}_{TIME}" when
// a template applies (KAPRIX_ONEFILE_UNPACK_DIR, else the one the packer
// stored); the parent makes and holds the base first. Without a template, the
// target spec as always. False as expand_target_spec is; a template that
// gives no usable base is reported (exit code 2) with the way out.
bool expand_run_folder(bool parent);

// The base of kind into base (folder_base_capacity units), its dots resolved;
// false when no template applies. Reports a template that gives none.
bool expand_base_folder(folder_template_kind kind, wchar16* base);

// Makes folder when it is missing (and the folders above it), checks that it
// is a real folder and holds it for the rest of the run; reports otherwise.
void hold_base_folder(folder_template_kind kind, const wchar16* folder);
