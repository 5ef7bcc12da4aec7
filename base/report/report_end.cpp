// The end of every error report; see report_end.h.
#include "base/report/report_end.h"

#include <windows.h>
#include <stdlib.h>

#include "base/process_end.h"
#include "base/protocol.h"
#include "base/system/environment.h"
#include "base/system/interactive.h"
#include "base/system_library.h"
#include "base/trace/trace.h"
#include "base/ui_rules.h"

bool report_boxes_asked = false;
const wchar16* report_box_title = L"";
bool report_boxes_off_by_settings = false;
void (*report_hook_before_line)() = nullptr;
void (*report_hook_before_box)() = nullptr;
void (*report_hook_before_exit)() = nullptr;

// 131072 bytes is 128 KiB. The extra byte in captured lets report_end put a zero behind a full
// capture.
static const size_t capture_capacity = 131072;
static char captured[capture_capacity + 1];
static size_t captured_length = 0;
static bool captured_cut = false;
// Static rather than allocated: the report may be the one that says memory ran
// out. Untouched pages of it cost nothing.
static wchar_t box_text[capture_capacity + 2];

// Copies bytes until the capture is full. The first byte that does not fit sets captured_cut and
// drops the rest, and so does every later call. A call with count 0 changes nothing.
void report_capture(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (captured_length == capture_capacity) {
      captured_cut = true;
      return;
    }
    captured[captured_length++] = bytes[i];
  }
}

typedef int(WINAPI* message_box_function)(HWND, LPCWSTR, LPCWSTR, UINT);

// Null when the box is shown (and closed again), else why it was not.
static const char* show_box(report_stream stream) {
  // box_refusal weighs these facts together. The window station and the window manager are checked
  // only once it raises no objection.
  box_situation situation;
  situation.asked = report_boxes_asked;
  situation.windowed = report_boxes_asked && own_image_is_windowed();
  situation.off_by_settings = report_boxes_off_by_settings;
  wchar16* variable = read_environment_variable(KAPRIX_ONEFILE_NO_BOXES);
  situation.off_by_variable = turns_boxes_off(variable);
  free(variable);
  situation.error_leads_somewhere = standard_stream_leads_somewhere(STD_ERROR_HANDLE);
  // A report on standard output asks about standard output here. Every other report asks about
  // standard error twice.
  situation.line_leads_somewhere = standard_stream_leads_somewhere(
      stream == report_stream_output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  const char* refusal = box_refusal(situation);
  if (refusal != nullptr) {
    return refusal;
  }
  if (!window_station_is_interactive()) {
    return "the window station is not interactive";
  }
  message_box_function message_box =
      reinterpret_cast<message_box_function>(system_function(L"user32.dll", "MessageBoxW"));
  if (message_box == nullptr) {
    return "no window manager";
  }
  // Only the length that box_text_of_line returns is converted from captured.
  size_t length = box_text_of_line(captured, captured_length, captured);
  // At most capture_capacity units come out. With the ellipsis and the zero that makes
  // capture_capacity + 2 units, which is exactly box_text's size.
  int units = MultiByteToWideChar(CP_UTF8, 0, captured, static_cast<int>(length), box_text,
                                  static_cast<int>(capture_capacity));
  // A conversion that fails gives 0 units, so the box shows only the ellipsis, or nothing.
  if (units < 0) {
    units = 0;
  }
  if (captured_cut) {
    box_text[units++] = 0x2026;
  }
  box_text[units] = 0;
  TRACE("box", "shown");
  message_box(nullptr, box_text, report_box_title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  TRACE("box", "closed");
  return nullptr;
}

// The steps run in a fixed order: trace, the hook before the box, the box, the hook before exit,
// then the end of the process.
void report_end(report_stream stream) {
  if (trace_enabled) {
    // The line as written, without its line feed (the buffer has room for the
    // zero that ends it here).
    size_t length = captured_length;
    while (length > 0 && (captured[length - 1] == '\n' || captured[length - 1] == '\r')) {
      length--;
    }
    // When the capture is full, length can be capture_capacity, so the zero goes into the spare
    // byte.
    char kept = captured[length];
    captured[length] = 0;
    TRACE("error", "%s (on standard %s)", captured,
          stream == report_stream_output ? "output" : "error");
    captured[length] = kept;
  }
  if (report_hook_before_box != nullptr) {
    report_hook_before_box();
  }
  const char* refusal = show_box(stream);
  if (refusal != nullptr) {
    TRACE("box", "not shown: %s", refusal);
  }
  if (report_hook_before_exit != nullptr) {
    report_hook_before_exit();
  }
  // With a test's end_process that unwinds, the next report must start from an empty capture.
  captured_length = 0;
  captured_cut = false;
  TRACE("exit", "code %d", exit_code_error);
  end_process(exit_code_error);
}
