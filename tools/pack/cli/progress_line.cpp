// The packer's progress line; see progress_line.h.
#include "tools/pack/cli/progress_line.h"

#include "tools/pack/cli/cli_common.h"

#include <cinttypes>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// Calls that are not final print nothing during the first second, then at most one line every 250
// ms. A final call prints only if a line was already shown, so a quick pack writes nothing to
// standard error.
void progress_line::update(std::uint64_t files, std::uint64_t bytes, bool final_line) {
  const auto now = std::chrono::steady_clock::now();
  if (!final_line && (now - start < std::chrono::seconds(1) ||
                      (shown && now - last < std::chrono::milliseconds(250))))
    return;
  if (final_line && !shown) return;
  last = now;
  shown = true;
  const double seconds = std::chrono::duration<double>(now - start).count();
  // The leading \r rewrites the line in place; the trailing spaces cover what is left of a longer
  // earlier line.
  std::fprintf(stderr, "\r%s: %" PRIu64 " of %s, %.1f of %.1f MB, %.1f MB/s   %s", tool, files,
               count_of(total_files, "file", "files").c_str(), bytes / 1e6, total_bytes / 1e6,
               seconds > 0 ? bytes / 1e6 / seconds : 0.0, final_line ? "\n" : "");
  std::fflush(stderr);
}

void progress_line::end_line() {
  if (shown) std::fputc('\n', stderr);
}
