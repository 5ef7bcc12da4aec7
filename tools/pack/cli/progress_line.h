// The packer's progress on standard error: files and bytes done and the rate,
// rewritten in place, only on a terminal and only once packing has taken more
// than a second.
#pragma once

#include <chrono>
#include <cstdint>

// True when standard error is a terminal (a line rewritten in place makes
// sense there only).
bool stderr_is_terminal();

struct progress_line {
  const char* tool = "";  // the name the line begins with
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  bool shown = false;

  // Rewrites the line (at most every 250 ms; final_line: the last time, ended).
  void update(std::uint64_t files, std::uint64_t bytes, bool final_line);
  // Ends a line that was shown, so that what follows starts on its own.
  void end_line();
};
