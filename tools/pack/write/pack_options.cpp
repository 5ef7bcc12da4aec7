// The payload writer's options; see pack_options.h.
#include "tools/pack/write/pack_options.h"

#include <zstd.h>

#include <cstdio>

#include "payload/format.h"
#include "payload/frames/frame_plan.h"

// Converts reached to binary GiB (divided by 2^30) but done and total to decimal GB (divided by
// 10^9); for example, reached 2147483648 prints 2.00 GiB. snprintf cuts the text to the 400-byte
// buffer.
std::string image_limit_message(std::uint64_t reached, std::uint64_t done, std::uint64_t total) {
  char text[400];
  std::snprintf(text, sizeof text,
                "the executable would pass 2 GiB, the most Windows loads as a program: its payload "
                "reached %.2f GiB after %.2f of %.2f GB of the application; pack it at a higher "
                "--level, or leave large data files beside the executable and read them at run "
                "time",
                reached / 1073741824.0, done / 1e9, total / 1e9);
  return text;
}

// Checks window log, level, frame size and thread count in that order and stops at the first that
// fails, setting *error, which must not be null.
bool check_pack_options(const pack_options& options, std::string* error) {
  if (options.window_log < min_window_log || options.window_log > payload_window_log_max) {
    *error = "window log " + std::to_string(options.window_log) + " is outside " +
             std::to_string(min_window_log) + ".." + std::to_string(payload_window_log_max) +
             " (the launcher decodes windows of at most 2^27 bytes)";
    return false;
  }
  const int min_level = ZSTD_minCLevel();
  const int max_level = ZSTD_maxCLevel();
  // Level 0 is refused even inside the library's range, so only negatives down to ZSTD_minCLevel
  // and positives up to ZSTD_maxCLevel pass.
  if (options.level < min_level || options.level > max_level || options.level == 0) {
    *error = "level " + std::to_string(options.level) + " is outside " + std::to_string(min_level) +
             "..-1 and 1.." + std::to_string(max_level);
    return false;
  }
  if (options.frame_size < frame_plan_min_size) {
    *error = "frame size " + std::to_string(options.frame_size) + " is below " +
             std::to_string(frame_plan_min_size) + " bytes";
    return false;
  }
  // -1 passes here as the one-per-core setting of pack_options::threads.
  if (options.threads < -1 || options.threads > 256) {
    *error = "thread count " + std::to_string(options.threads) + " is outside 0..256";
    return false;
  }
  return true;
}
