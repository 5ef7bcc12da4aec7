// The cache folders below a base that a packer or an administrator chose
// (unpack/template/base_folder.h): the build's versioned folder and the
// stable folder in place of the local application data, with the base and
// the company's and product's folders made when missing and held for the
// whole run, as the base of temp mode is.
#pragma once

#include "base/wide.h"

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
