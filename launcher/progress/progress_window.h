// The window a windowed launcher shows while a long unpacking runs (see
// launcher/progress/progress.h for when): the product's name and a progress bar, or the
// packer's splash image at its own size (payload/format.h). It closes when the
// application starts (the process that runs it is about to call run_code),
// when the child ends, or when the launcher reports an error (before the box).
// It is never activated, so the application's first window keeps the focus.
//
// Never shown when boxes are off (the packer's option,
// KAPRIX_ONEFILE_NO_BOXES) or in a window station nobody sees. The window
// manager, the drawing functions and the common controls are loaded only by
// the thread that shows it.
#pragma once

// From a writing thread, once the unpacking has run for elapsed milliseconds:
// decides whether a window is wanted and starts the thread that shows it.
void progress_window_open(unsigned long long elapsed);

// Temp-mode parent, right after the child started: a window that is shown
// closes once the child calls run_code or ends (a program entry: at once).
void progress_window_child_started();

// Closes a window that is shown and waits until it is gone (at most two
// seconds); nothing otherwise.
void progress_window_close();
