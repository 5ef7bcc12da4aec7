// The application's start made known to a waiting progress window; see
// entry_signal.h.
#include "exec/enter/entry_signal.h"

#include <windows.h>
#include <stdlib.h>

#include "base/bounded.h"
#include "base/protocol.h"
#include "base/system/environment.h"
#include "base/trace/trace.h"

void form_entry_event_name(wchar16* name, const wchar16* process_id) {
  // In the session's own namespace: the window and the application always
  // share a session.
  name[0] = 0;
  append_wide_bounded(name, L"Local\\kaprix-entry-", entry_event_name_capacity);
  append_wide_bounded(name, process_id, entry_event_name_capacity);
}

void signal_entry_reached() {
  wchar16* parent = read_environment_variable(KAPRIX_ONEFILE_PARENT);
  if (parent == nullptr || wide_length(parent) > 20) {
    free(parent);
    return;
  }
  wchar16 name[entry_event_name_capacity];
  form_entry_event_name(name, parent);
  free(parent);
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
  if (event != nullptr) {
    SetEvent(event);
    CloseHandle(event);
    TRACE("progress", "told the window that the application starts");
  }
}
