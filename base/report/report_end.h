// What every error report does once its line is written (base/report/report.h): the
// line goes into the trace, a message box shows it when nobody would see it
// otherwise, the run's last duties are done, and the process ends with
// exit_code_error.
//
// A box is shown only by a windowed launcher whose error line and standard
// error both lead nowhere (started from Explorer, or with no handles), in the
// interactive window station, unless the packer or KAPRIX_ONEFILE_NO_BOXES
// turned boxes off (base/ui_rules.h has the rule). Stops at a limit (exit
// code 3) write no line and show no box; the application's own exit codes are
// never the launcher's to report.
#pragma once

#include <stddef.h>

#include "base/wide.h"

enum report_stream { report_stream_output, report_stream_error };

// Set by the launcher's entry: its reports may show a box. Tests and tools
// that link the reports never show one.
extern bool report_boxes_asked;
// The box's title: the product's name, set by the launcher's entry and again
// once the settings are read.
extern const wchar16* report_box_title;
// Set once the settings are read, when the packer turned boxes off.
extern bool report_boxes_off_by_settings;

// Called by every report before it writes its line, on the reporting thread:
// what must leave the console first (the console launcher's progress line,
// which the error line would otherwise continue). Null when there is nothing
// to do.
extern void (*report_hook_before_line)();

// Called on the way out of every report, on the reporting thread: before the
// box (what must be gone when it shows: the progress window) and before the
// process ends (what may go on while the box is up: the sweep of folders
// earlier runs left). Null when there is nothing to do.
extern void (*report_hook_before_box)();
extern void (*report_hook_before_exit)();

// Keeps a copy of what the report writes, for the trace and the box: up to
// 128 KiB, more than the longest line (a path of 32,767 units and a system
// text); anything beyond would be shown cut, with an ellipsis.
void report_capture(const char* bytes, size_t count);

[[noreturn]] void report_end(report_stream stream);
