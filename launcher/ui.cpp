// The run sequence's part for the person in front of the screen; see ui.h.
#include "launcher/ui.h"

#include <windows.h>

#include "base/report/report_end.h"
#include "base/startup.h"
#include "base/system/interactive.h"
#include "base/trace/trace.h"
#include "exec/enter/entry_signal.h"
#include "payload/format.h"

void ui_begin() {
  trace_begin();
  report_boxes_asked = true;
  report_box_title = product_name;
}

void ui_role_known(bool child) {
  report_boxes_off_by_settings = (launcher_flags & settings_flag_no_boxes) != 0;
  report_box_title = product_name;
  if (launcher_mode == launch_mode_cache) {
    trace_set_role(child ? "copy" : "cache");
  } else {
    trace_set_role(child ? "child" : "parent");
    if (child) {
      // A child that stops with an error closes the parent's progress window
      // before its own box shows.
      report_hook_before_box = signal_entry_reached;
    }
  }
  if (!trace_enabled) {
    return;
  }
  TRACE("start", "%s launcher of %ls %ls by %ls, %s mode, %s entry, flags 0x%lx",
        own_image_is_windowed() ? "windowed" : "console", product_name, product_version,
        company_name, launcher_mode == launch_mode_cache ? "cache" : "temp",
        launcher_entry == entry_kind_program ? "program" : "library",
        static_cast<unsigned long>(launcher_flags));
  TRACE("start", "command line %ls", GetCommandLineW());
}
