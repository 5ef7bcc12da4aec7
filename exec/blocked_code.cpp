// The errors of code refused for its folder; see blocked_code.h.
#include "exec/blocked_code.h"

#include "base/bounded.h"
#include "unpack/template/folder_template_words.h"

// The values of winerror.h, spelt out: this file builds without it.
static const unsigned long error_access_denied = 5;
static const unsigned long error_invalid_image_hash = 577;
static const unsigned long error_access_disabled_no_safer_ui_by_policy = 786;
static const unsigned long error_access_disabled_by_policy = 1260;
// ERROR_SYSTEM_INTEGRITY_ROLLBACK_DETECTED to ..._REPUTATION_OFFLINE: App
// Control and Smart App Control refusing an image (4551: policy violation).
static const unsigned long error_system_integrity_first = 4550;
static const unsigned long error_system_integrity_last = 4559;

bool error_blocks_code(unsigned long code) {
  return code == error_access_denied || code == error_invalid_image_hash ||
         code == error_access_disabled_no_safer_ui_by_policy ||
         code == error_access_disabled_by_policy ||
         (code >= error_system_integrity_first && code <= error_system_integrity_last);
}

void compose_blocked_code_line(wchar16* line, size_t capacity, const wchar16* folder,
                               launch_mode mode) {
  line[0] = 0;
  append_narrow_bounded(line, "Error, the system blocked the application's code in '", capacity);
  append_wide_bounded(line, folder, capacity);
  append_narrow_bounded(
      line, "' (a policy or a code integrity check forbids running it from there)", capacity);
  append_folder_way_out(line, capacity,
                        mode == launch_mode_cache ? folder_template_cache : folder_template_unpack);
}
