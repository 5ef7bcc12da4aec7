// The progress window; see progress_window.h.
//
// Its own thread loads the window manager, the drawing functions and the
// common controls (none of them is in the import table: a launcher that shows
// nothing never loads them), makes the window, keeps the bar up to date from
// the unpacking's position and waits for the word to close: the application's
// entry (a named event, see exec/enter/entry_signal.h), the child's end, or the
// launcher's own close event.
#include "launcher/progress/progress_window.h"

#include <windows.h>
#include <commctrl.h>
#include <stdlib.h>

#include "base/process_identity.h"
#include "base/protocol.h"
#include "base/report/report_end.h"
#include "base/startup.h"
#include "base/system/environment.h"
#include "base/system/interactive.h"
#include "base/trace/trace.h"
#include "base/ui_rules.h"
#include "exec/enter/entry_signal.h"
#include "exec/supervise/supervise.h"
#include "launcher/progress/progress_position.h"
#include "launcher/progress/splash_image.h"
#include "launcher/progress/window_calls.h"

static HANDLE entry_event = nullptr;  // named; set by whoever calls run_code
static HANDLE close_event = nullptr;  // the launcher's own: close now
static HANDLE window_thread = nullptr;
static volatile HANDLE watched_child = nullptr;  // the window thread's, once started

// In units of 96 dots per inch; the launcher is not DPI aware, so the system
// scales the window as a whole on a display with another scale.
static const int window_width = 380;
static const int window_height = 100;
static const int margin = 18;
static const int bar_height = 18;
static const int bar_range = 1000;
static const int bar_id = 1;
static const DWORD update_milliseconds = 50;

static HFONT heading_font = nullptr;

static LRESULT CALLBACK progress_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  switch (message) {
    case WM_MOUSEACTIVATE:
      // A click never activates it: the focus stays where it is.
      return MA_NOACTIVATE;
    case WM_NCHITTEST:
      // Dragged anywhere, like a caption.
      return HTCAPTION;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = window_calls.begin_paint(window, &paint);
      RECT text = {margin, margin - 4, window_width - margin, window_height / 2};
      HGDIOBJ previous =
          heading_font != nullptr ? window_calls.select_object(dc, heading_font) : nullptr;
      window_calls.background_mode(dc, TRANSPARENT);
      window_calls.text_color(dc, window_calls.system_color(COLOR_WINDOWTEXT));
      window_calls.draw_text(dc, product_name, -1, &text,
                             DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
      if (previous != nullptr) {
        window_calls.select_object(dc, previous);
      }
      window_calls.end_paint(window, &paint);
      return 0;
    }
    default:
      return window_calls.default_procedure(window, message, wparam, lparam);
  }
}

static const wchar_t window_class_name[] = L"KaprixProgress";

// Top left of a window of the given size in the middle of the work area.
static POINT centred(int width, int height) {
  RECT area = {0, 0, 1024, 768};
  window_calls.parameters(SPI_GETWORKAREA, 0, &area, 0);
  POINT at = {area.left + (area.right - area.left - width) / 2,
              area.top + (area.bottom - area.top - height) / 2};
  return at;
}

// The splash image in a layered window of its size (its alpha blended with
// what lies below); null when there is none or it cannot be shown.
static HWND make_splash_window(HINSTANCE instance) {
  splash_bitmap splash;
  const char* why = nullptr;
  if (!splash_image_load(&splash, &why)) {
    if (why != nullptr) {
      TRACE("progress", "%s", why);
    }
    return nullptr;
  }
  int width = static_cast<int>(splash.width);
  int height = static_cast<int>(splash.height);
  POINT at = centred(width, height);
  HWND window = window_calls.create_window(WS_EX_LAYERED | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW,
                                           window_class_name, product_name, WS_POPUP, at.x, at.y,
                                           width, height, nullptr, nullptr, instance, nullptr);
  HDC screen = window_calls.get_dc(nullptr);
  HDC memory = window_calls.compatible_dc(screen);
  HGDIOBJ previous = window_calls.select_object(memory, splash.bitmap);
  SIZE size = {width, height};
  POINT origin = {0, 0};
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  bool shown =
      window != nullptr && window_calls.update_layered_window(window, screen, &at, &size, memory,
                                                              &origin, 0, &blend, ULW_ALPHA);
  window_calls.select_object(memory, previous);
  window_calls.delete_dc(memory);
  window_calls.release_dc(nullptr, screen);
  window_calls.delete_object(splash.bitmap);
  if (!shown) {
    TRACE("progress", "the splash image cannot be shown (error %lu)", GetLastError());
    if (window != nullptr) {
      window_calls.destroy_window(window);
    }
    return nullptr;
  }
  TRACE("progress", "splash image of %u x %u pixels", splash.width, splash.height);
  return window;
}

// The product's name above a bar; *bar gets the bar (null without one).
static HWND make_bar_window(HINSTANCE instance, HWND* bar) {
  POINT at = centred(window_width, window_height);
  HWND window = window_calls.create_window(
      WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, window_class_name, product_name, WS_POPUP | WS_BORDER,
      at.x, at.y, window_width, window_height, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    return nullptr;
  }
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  if (window_calls.parameters(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    LOGFONTW font = metrics.lfMessageFont;
    font.lfHeight = font.lfHeight * 3 / 2;
    font.lfWeight = FW_SEMIBOLD;
    heading_font = window_calls.create_font(&font);
  }
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  window_calls.init_common_controls(&controls);
  // Without a size to measure against, a bar that runs on its own.
  unsigned long long done = 0;
  unsigned long long whole = 0;
  progress_position(&done, &whole);
  DWORD marquee = whole == 0 ? PBS_MARQUEE : 0;
  RECT client = {0, 0, window_width, window_height};
  window_calls.client_rect(window, &client);
  *bar = window_calls.create_window(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | marquee,
                                    margin, client.bottom - margin - bar_height,
                                    client.right - 2 * margin, bar_height, window,
                                    reinterpret_cast<HMENU>(bar_id), instance, nullptr);
  if (*bar != nullptr) {
    window_calls.send_message(*bar, PBM_SETRANGE32, 0, bar_range);
    if (marquee) {
      window_calls.send_message(*bar, PBM_SETMARQUEE, TRUE, 30);
    }
  }
  return window;
}

static void update_bar(HWND bar, bool full) {
  unsigned long long done = 0;
  unsigned long long whole = 0;
  progress_position(&done, &whole);
  if (bar == nullptr || whole == 0) {
    return;
  }
  if (full) {
    done = whole;
  }
  window_calls.send_message(bar, PBM_SETPOS, static_cast<WPARAM>(done * bar_range / whole), 0);
}

static DWORD WINAPI window_main(void*) {
  if (!window_station_is_interactive()) {
    TRACE("progress", "not shown: the window station is not interactive");
    return 0;
  }
  if (!load_window_calls()) {
    TRACE("progress", "not shown: the window functions cannot be had");
    return 0;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = progress_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = window_calls.load_cursor(nullptr, IDC_APPSTARTING);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  window_class.lpszClassName = window_class_name;
  if (window_calls.register_class(&window_class) == 0) {
    TRACE("progress", "not shown: no window class (error %lu)", GetLastError());
    return 0;
  }
  // Loading the window manager can take a while (under Wine the first process
  // to load it starts the desktop); a launcher that has moved on meanwhile (the
  // application runs, an error box is up) wants no window any more.
  if (WaitForSingleObject(close_event, 0) == WAIT_OBJECT_0 ||
      (entry_event != nullptr && WaitForSingleObject(entry_event, 0) == WAIT_OBJECT_0)) {
    TRACE("progress", "not shown: no longer wanted once the window functions were loaded");
    return 0;
  }
  HWND bar = nullptr;
  HWND window = make_splash_window(instance);
  if (window == nullptr) {
    window = make_bar_window(instance, &bar);
  }
  if (window == nullptr) {
    TRACE("progress", "not shown: no window (error %lu)", GetLastError());
    return 0;
  }
  update_bar(bar, false);
  window_calls.show_window(window, SW_SHOWNOACTIVATE);
  window_calls.update_window(window);
  TRACE("progress", "shown");
  const char* reason = "closed";
  bool child_seen = false;
  for (;;) {
    HANDLE handles[3];
    DWORD count = 0;
    handles[count++] = close_event;
    if (entry_event != nullptr) {
      handles[count++] = entry_event;
    }
    HANDLE child = watched_child;
    if (child != nullptr) {
      handles[count++] = child;
      if (!child_seen) {
        // The application's first window may take the foreground, as it
        // would have had the launcher shown nothing.
        window_calls.allow_foreground(GetProcessId(child));
        child_seen = true;
      }
    }
    DWORD woken =
        window_calls.wait_for_messages(count, handles, FALSE, update_milliseconds, QS_ALLINPUT);
    if (woken < WAIT_OBJECT_0 + count) {
      HANDLE which = handles[woken - WAIT_OBJECT_0];
      reason = which == close_event   ? "closed by the launcher"
               : which == entry_event ? "closed: the application starts"
                                      : "closed: the child ended";
      break;
    }
    MSG message;
    while (window_calls.peek_message(&message, nullptr, 0, 0, PM_REMOVE)) {
      window_calls.dispatch_message(&message);
    }
    update_bar(bar, child != nullptr);
  }
  window_calls.destroy_window(window);
  HANDLE child = InterlockedExchangePointer(const_cast<PVOID*>(&watched_child), nullptr);
  if (child != nullptr) {
    CloseHandle(child);
  }
  if (heading_font != nullptr) {
    window_calls.delete_object(heading_font);
  }
  TRACE("progress", "%s", reason);
  return 0;
}

void progress_window_open(unsigned long long elapsed) {
  wchar16* variable = read_environment_variable(KAPRIX_ONEFILE_NO_BOXES);
  bool off = report_boxes_off_by_settings || turns_boxes_off(variable);
  free(variable);
  if (off) {
    TRACE("progress", "not shown: boxes are off");
    return;
  }
  // The event is made here, before the child can be started, so that its
  // word is never missed.
  wchar16 id[16];
  id[0] = 0;
  append_process_id(id, 16);
  wchar16 name[entry_event_name_capacity];
  form_entry_event_name(name, id);
  entry_event = CreateEventW(nullptr, TRUE, FALSE, name);
  close_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (close_event == nullptr) {
    return;
  }
  TRACE("progress", "unpacking still runs after %llu ms: opening the window", elapsed);
  window_thread = CreateThread(nullptr, 256 * 1024, window_main, nullptr,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

void progress_window_child_started() {
  if (window_thread == nullptr) {
    return;
  }
  if (launcher_entry == entry_kind_program) {
    // A program runs its entry as soon as its process does.
    SetEvent(close_event);
    return;
  }
  HANDLE child = duplicate_child_handle();
  if (child != nullptr) {
    InterlockedExchangePointer(const_cast<PVOID*>(&watched_child), child);
  }
}

void progress_window_close() {
  if (window_thread == nullptr) {
    return;
  }
  SetEvent(close_event);
  WaitForSingleObject(window_thread, 2000);
}
