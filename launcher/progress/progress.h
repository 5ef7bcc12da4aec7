// What a person sees while a long unpacking runs, so that a large application
// that takes seconds to unpack does not seem to do nothing: the windowed
// launcher shows a window (launcher/progress/progress_window.h), the console launcher a
// line on standard error (launcher/progress/progress_line.h). Both watch the unpacking
// through the same clock and read how far it has got the same way
// (launcher/progress/progress_position.h).
//
// Nothing is shown for an unpacking that is over within
// progress_delay_milliseconds of its first entry: nearly every start of a small
// application, and every cache-mode repeat start, which unpacks nothing. A
// start that shows nothing pays for a pointer test per chunk written and a
// clock read once past that test.
#pragma once

const unsigned long long progress_delay_milliseconds = 500;

// Before the payload is unpacked (the temp-mode parent, a cache-mode start):
// watches the unpacking from its first entry on. input_size: the compressed
// bytes the reader consumes, the whole of a payload without a frame index.
void progress_watch_unpacking(unsigned long long input_size);

// The unpacking is over, before the application's process starts or its entry
// is called: a console line is erased (the application writes to the same
// console). A window stays until the application starts.
void progress_unpacked();

// Temp-mode parent, right after the child started: a window that is shown
// closes once the child calls run_code or ends (a program entry: at once).
void progress_child_started();
