// Whether a person can see what this process writes or shows: where its
// standard streams lead, whether its image is a windowed program, whether its
// window station has a desktop a person looks at.
//
// Started from Explorer (or any start that names no handles), a windowed
// program's standard streams lead nowhere and whatever it writes is lost; a
// service or a scheduled task without a desktop runs in a window station that
// nobody sees, where a message box would wait for good.
#pragma once

// True when the standard handle (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE) is a
// handle at all and a valid one: a console, a file, a pipe, a device (NUL
// too: whoever sends the stream there has decided where it goes).
bool standard_stream_leads_somewhere(unsigned long which);

// "none", "invalid", "console", "file", "pipe" or "other": for the trace.
const char* standard_stream_kind(unsigned long which);

// True when the standard handle is a console that a person looks at (a
// console handle takes console modes; a file, a pipe or NUL does not, and
// neither does a character device that is not a console).
bool standard_stream_is_console(unsigned long which);

// The width in character cells of the console the standard handle writes to
// (its screen buffer's, where a longer line wraps); 0 when it cannot be read.
unsigned standard_console_columns(unsigned long which);

// True when the own image is a GUI-subsystem program (read from its headers,
// which are mapped anyway): the windowed launcher, not the console one.
bool own_image_is_windowed();

// True when the process's window station is the visible, interactive one.
// Loads the window manager (user32): ask only when about to show something.
// False when that cannot be told.
bool window_station_is_interactive();
