// The one way the launcher ends its own process before wWinMain returns.
//
// Every fatal report and every stop at a limit goes through end_process, so the
// in-process tests and the fuzzer can link their own definition (one that unwinds
// back into the test instead of ending it) while the launcher links the real one.
#pragma once

// Exit status of every reported failure of the launcher (the message says which).
const int exit_code_error = 2;

// Exit status when a path or text outgrows its fixed buffer, or another limit of
// the launcher's data model is met. Nothing is written in that case; 3 is also the
// status of an aborted C runtime, so it reads as "stopped abnormally".
const int exit_code_limit = 3;

// Ends the process with the standard library's normal exit: exit handlers run and
// the standard streams are flushed.
[[noreturn]] void end_process(int code);

// A text that does not fit its buffer, or another data-model limit: stop without a
// message. Never returns, so no caller can go on with a truncated value.
[[noreturn]] inline void stop_at_limit() {
  end_process(exit_code_limit);
}
