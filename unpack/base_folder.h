// The base folder that a packer or an administrator chose (folder_template.h)
// made ready before anything is unpacked below it: expanded, made when it is
// missing, and held open as the real folder it is. Kept apart from the
// folders' own preparation (unpack.h, cache.h), which goes on below the base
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

// Temp mode: fills target_directory with "<base>\onefile_{PID}_{TIME}" when
// a template applies (KAPRIX_ONEFILE_UNPACK_DIR, else the one the packer
// stored); the parent makes and holds the base first. Without a template, the
// target spec as always. False as expand_target_spec is; a template that
// gives no usable base is reported (exit code 2) with the way out.
bool expand_run_folder(bool parent);

// Cache mode: when a template applies (KAPRIX_ONEFILE_CACHE_DIR, else the
// stored one), fills cache_folder with the cache spec below that base, with
// the base and the company's and product's folders below it made when
// missing and held, and returns true. False, nothing done, without one.
bool expand_cache_folder_in_base();

// The stable folder (spec, below the same base) into folder, after
// expand_cache_folder_in_base has made and held the base and the company's and
// product's folders it shares with the cache folders. False without a
// template.
bool expand_stable_folder_in_base(wchar16* folder, const wchar16* spec);
