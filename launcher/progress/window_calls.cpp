// The progress window's calls; see window_calls.h.
#include "launcher/progress/window_calls.h"

#include "base/system_library.h"

window_call_table window_calls;

// One lookup: the table member to fill, and the library and export name to find its address in.
struct function_slot {
  void** slot;
  const wchar16* library;
  const char* name;
};

// Casts the member's address to void** so that one loop can fill members of differing function
// types.
#define SLOT(member, library, name) \
  { reinterpret_cast<void**>(&window_calls.member), library, name }

bool load_window_calls() {
  const wchar16* user = L"user32.dll";
  const wchar16* gdi = L"gdi32.dll";
  const function_slot slots[] = {
      SLOT(register_class, user, "RegisterClassExW"),
      SLOT(create_window, user, "CreateWindowExW"),
      SLOT(destroy_window, user, "DestroyWindow"),
      SLOT(show_window, user, "ShowWindow"),
      SLOT(update_window, user, "UpdateWindow"),
      SLOT(default_procedure, user, "DefWindowProcW"),
      SLOT(peek_message, user, "PeekMessageW"),
      SLOT(dispatch_message, user, "DispatchMessageW"),
      SLOT(wait_for_messages, user, "MsgWaitForMultipleObjects"),
      SLOT(send_message, user, "SendMessageW"),
      SLOT(parameters, user, "SystemParametersInfoW"),
      SLOT(begin_paint, user, "BeginPaint"),
      SLOT(end_paint, user, "EndPaint"),
      SLOT(draw_text, user, "DrawTextW"),
      SLOT(client_rect, user, "GetClientRect"),
      SLOT(load_cursor, user, "LoadCursorW"),
      SLOT(system_color, user, "GetSysColor"),
      SLOT(get_dc, user, "GetDC"),
      SLOT(release_dc, user, "ReleaseDC"),
      SLOT(update_layered_window, user, "UpdateLayeredWindow"),
      SLOT(allow_foreground, user, "AllowSetForegroundWindow"),
      SLOT(create_font, gdi, "CreateFontIndirectW"),
      SLOT(select_object, gdi, "SelectObject"),
      SLOT(delete_object, gdi, "DeleteObject"),
      SLOT(background_mode, gdi, "SetBkMode"),
      SLOT(text_color, gdi, "SetTextColor"),
      SLOT(compatible_dc, gdi, "CreateCompatibleDC"),
      SLOT(delete_dc, gdi, "DeleteDC"),
      SLOT(init_common_controls, L"comctl32.dll", "InitCommonControlsEx"),
  };
  // Looks the functions up in table order and stops at the first that cannot be had; slots filled
  // before it keep their addresses, later ones keep their old value (null on a first call).
  for (const function_slot& slot : slots) {
    *slot.slot = system_function(slot.library, slot.name);
    if (*slot.slot == nullptr) {
      // False tells the caller to show no window, since a partly filled table must not be called
      // through.
      return false;
    }
  }
  // Reached only when every entry of slots holds a non-null address.
  return true;
}

#undef SLOT
