// The window a windowed launcher shows while a long unpacking runs, so that a
// person who started a large application sees that something happens: the
// product's name and a progress bar, or the packer's splash image at its own
// size (payload/format.h). It closes when the application starts (the process
// that runs it is about to call run_code), when the child ends, or when the
// launcher reports an error (before the box). It is never activated, so the
// application's first window keeps the focus.
//
// Shown only when the unpacking still runs progress_delay_milliseconds after
// it began, only by the windowed launcher, never when boxes are off (the
// packer's option, KAPRIX_ONEFILE_NO_BOXES) or in a window station nobody
// sees. A run that unpacks faster pays for none of it: no thread, no window
// manager, only a pointer test per chunk written and a clock read once past
// that test.
#pragma once

const unsigned long long progress_delay_milliseconds = 500;

// Before the payload is unpacked (the temp-mode parent, a cache-mode start):
// watches the unpacking from its first entry on. input_size: the compressed
// bytes the reader consumes, the whole of the bar. Nothing for the console
// launcher.
void progress_watch_unpacking(unsigned long long input_size);

// Temp-mode parent, right after the child started: a window that is shown
// closes once the child calls run_code or ends (a program entry: at once).
void progress_child_started();

// Closes a window that is shown and waits until it is gone (at most two
// seconds); nothing otherwise.
void progress_close();
