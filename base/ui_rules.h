// The rules by which the launcher speaks to a person, apart from the system
// calls that gather the facts: what the switches in the environment ask for,
// when an error gets a message box, how the box shows the error line, and what
// the console launcher's progress line says.
// Builds without windows.h (host tests run the tables under the sanitizers).
#pragma once

#include <stddef.h>

#include "base/wide.h"

// What KAPRIX_ONEFILE_TRACE asks for: unset, empty or "0": no trace; "1": to
// standard error, or to the default file when standard error leads nowhere;
// anything else names the file to append the trace to.
enum trace_request { trace_request_off, trace_request_standard, trace_request_file };
trace_request trace_request_of(const wchar16* value);

// KAPRIX_ONEFILE_NO_BOXES: any value but empty and "0" turns boxes off.
bool turns_boxes_off(const wchar16* value);

// The facts a box depends on, apart from the window station (asked last, as it
// loads the window manager).
struct box_situation {
  bool asked;                  // the launcher's run sequence wants boxes (tests and tools never)
  bool windowed;               // a GUI-subsystem image: a console launcher never shows one
  bool off_by_settings;        // the packer's option
  bool off_by_variable;        // KAPRIX_ONEFILE_NO_BOXES
  bool line_leads_somewhere;   // the stream the error line went to
  bool error_leads_somewhere;  // standard error
};

// Null when a box is to be shown (the window station permitting); otherwise why
// not, in a few words for the trace.
const char* box_refusal(const box_situation& situation);

// The error line as the box shows it, in out (room for length bytes): the
// line feed that ends it and the system text's own line break before the
// closing parenthesis are left out, and a line break inside a longer system
// text becomes a blank, so the box shows one paragraph. Returns the length
// written.
size_t box_text_of_line(const char* line, size_t length, char* out);

// The console launcher's progress line (launcher/progress/progress_line.h) for done of
// whole bytes, in megabytes of a million bytes with one decimal:
//   Unpacking <product>: 45% (41.2 of 92.0 MB)
// or, with no whole to measure against (whole 0), "Unpacking <product>: 41.2
// MB". The product's name is left out ("Unpacking: 45% (...)") when the line
// would reach the console's last column (it would wrap, and a wrapped line can
// no longer be rewritten in place) or not fit capacity units with its zero.
// Returns the length written into out; 0, with out empty, when even the line
// without the name does not fit.
size_t progress_line_text(wchar16* out, size_t capacity, const wchar16* product,
                          unsigned long long done, unsigned long long whole, size_t columns);
