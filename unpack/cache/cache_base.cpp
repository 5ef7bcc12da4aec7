// The cache folders below a chosen base; see cache_base.h.
#include "unpack/cache/cache_base.h"

#include "base/bounded.h"
#include "base/report/report.h"
#include "unpack/cache/cache.h"
#include "unpack/cache/cache_format.h"
#include "unpack/target_spec.h"
#include "unpack/template/base_folder.h"

// spec (which begins with the cache root's placeholder) into folder with the
// base in place of the placeholder; its length into base_length.
static void expand_below_base(wchar16* folder, const wchar16* base, const wchar16* spec,
                              size_t* base_length) {
  copy_wide_bounded(folder, base, target_directory_capacity);
  size_t length = wide_length(base);
  if (!expand_target_spec(folder + length, spec + wide_length(cache_root_placeholder),
                          target_directory_capacity - length)) {
    exit_with_spec_error(spec);
  }
  *base_length = length;
}

bool expand_stable_folder_in_base(wchar16* folder, const wchar16* spec) {
  wchar16 base[folder_base_capacity];
  if (!expand_base_folder(folder_template_cache, base)) {
    return false;
  }
  size_t length = 0;
  expand_below_base(folder, base, spec, &length);
  return true;
}

bool expand_cache_folder_in_base() {
  wchar16 base[folder_base_capacity];
  if (!expand_base_folder(folder_template_cache, base)) {
    return false;
  }
  hold_base_folder(folder_template_cache, base);
  size_t length = 0;
  expand_below_base(cache_folder, base, cache_spec, &length);
  // The company's and the product's folders: the two levels between the base
  // and the build's folder, held like the base.
  wchar16 level[target_directory_capacity];
  copy_wide_bounded(level, cache_folder, target_directory_capacity);
  for (int up = 0; up < 2; up++) {
    size_t at = wide_length(level);
    while (at > length && level[at] != L'\\') {
      at--;
    }
    level[at] = 0;
  }
  for (int down = 0; down < 2; down++) {
    hold_base_folder(folder_template_cache, level);
    level[wide_length(level)] = L'\\';
  }
  return true;
}
