// The plain-message report, kept apart from the Windows-only reports so the payload
// reader that raises it also builds on the host.
#include <stdio.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "base/process_end.h"
#include "base/report/report.h"
#ifdef _WIN32
#include <string.h>

#include "base/report/report_end.h"
#endif

void exit_with_message(const char* message) {
#ifdef _WIN32
  if (report_hook_before_line != nullptr) {
    report_hook_before_line();
  }
  // Text mode would turn the line feed into CR LF; the message is written exactly
  // as it stands. Only now, on the way out: in the child the stream is shared with
  // the application's runtime, whose mode is not ours to change.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  fputs(message, stdout);
  fputc('\n', stdout);
#ifdef _WIN32
  // The trace, a box for a person who would not see the line, the run's last
  // duties (base/report/report_end.h). The line goes out first, not when the process
  // ends after all that.
  fflush(stdout);
  report_capture(message, strlen(message));
  report_end(report_stream_output);
#else
  end_process(exit_code_error);
#endif
}
