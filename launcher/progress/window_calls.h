// The window manager's and the drawing library's functions that the progress
// window calls, looked up when a window is first wanted. None of them is in the
// launcher's import table: user32 alone starts the window station (under Wine
// also the desktop process), and a launcher that shows nothing must never pay
// for it.
#pragma once

#include <windows.h>
#include <commctrl.h>

struct window_call_table {
  decltype(&RegisterClassExW) register_class;
  decltype(&CreateWindowExW) create_window;
  decltype(&DestroyWindow) destroy_window;
  decltype(&ShowWindow) show_window;
  decltype(&UpdateWindow) update_window;
  decltype(&DefWindowProcW) default_procedure;
  decltype(&PeekMessageW) peek_message;
  decltype(&DispatchMessageW) dispatch_message;
  decltype(&MsgWaitForMultipleObjects) wait_for_messages;
  decltype(&SendMessageW) send_message;
  decltype(&SystemParametersInfoW) parameters;
  decltype(&BeginPaint) begin_paint;
  decltype(&EndPaint) end_paint;
  decltype(&DrawTextW) draw_text;
  decltype(&GetClientRect) client_rect;
  decltype(&LoadCursorW) load_cursor;
  decltype(&GetSysColor) system_color;
  decltype(&GetDC) get_dc;
  decltype(&ReleaseDC) release_dc;
  decltype(&UpdateLayeredWindow) update_layered_window;
  decltype(&AllowSetForegroundWindow) allow_foreground;
  decltype(&CreateFontIndirectW) create_font;
  decltype(&SelectObject) select_object;
  decltype(&DeleteObject) delete_object;
  decltype(&SetBkMode) background_mode;
  decltype(&SetTextColor) text_color;
  decltype(&CreateCompatibleDC) compatible_dc;
  decltype(&DeleteDC) delete_dc;
  decltype(&InitCommonControlsEx) init_common_controls;
};

extern window_call_table window_calls;

// Loads user32, gdi32 and comctl32 from the system folder and fills
// window_calls; false when any function cannot be had (then no window is
// shown). Called on the window's own thread, once.
bool load_window_calls();
