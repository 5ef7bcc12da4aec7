// The line a console launcher writes on standard error while a long unpacking
// runs (see launcher/progress/progress.h for when), so that a person who started a
// command-line tool that unpacks for seconds sees that something happens and
// how far it has got:
//
//   Unpacking Orvantis: 45% (41.2 of 92.0 MB)
//
// It is rewritten in place (a carriage return, never a line feed) a few times a
// second, and erased (blanks over it, the cursor back at the line's start)
// before the application starts, which shares the console and writes from that
// column on; also whenever the launcher ends before that: before its error
// line, at a limit, and when Ctrl+C or Ctrl+Break ends it during the
// unpacking.
//
// Written only when standard error is a console: a file or a pipe is read by a
// program, which would find carriage returns and blanks among the
// application's output. Nor while the trace writes to standard error.
#pragma once

// Before the unpacking begins, on the thread that starts it (console launcher):
// a console event then erases the line, or keeps it from being written.
void progress_line_watch_console();

// From a writing thread, once the unpacking has run for elapsed milliseconds:
// decides whether the line is wanted and starts the thread that writes it.
void progress_line_open(unsigned long long elapsed);

// Stops the line's thread and erases the line; from any thread, at any time
// (nothing when no line is shown). Returns once the line is gone (at most two
// seconds).
void progress_line_close();
