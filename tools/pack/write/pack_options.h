// The payload writer's options and the limits they are checked against: level,
// window, frame layout, threads and the room the output has. Apart from the
// writer, so that the frame writer that the writer calls reads them without
// including the writer back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The smallest window the library makes; the largest is the launcher's
// limit, payload_window_log_max.
constexpr int min_window_log = 10;

// The child instance reads only the first name, but the decoder allocates
// the window that the frame header asks for. Carrying that name in a frame of
// its own with a 1 KiB window keeps the child's allocation to a few KiB
// instead of the window the other frames need.
constexpr int first_name_window_log = 10;

// Archive bytes per frame (payload/frames/frame_plan.h): each frame is decoded and
// written by one of the launcher's threads at once. Each frame starts without
// the history of the frames before it, which costs size: on the benchmark's
// 92 MB application against the first name and one frame, frames of 4 MiB cost
// 6.5 %, 8 MiB 3.3 %, 12 MiB 1.4 %, 16 MiB 2.1 % (the cuts fall differently),
// while the launcher unpacked all of them equally fast on two threads (86 to
// 91 ms in process). 12 MiB leaves that application nine frames to share out.
constexpr std::uint64_t default_frame_size = 12ull << 20;

// Default window of the main frame. The parent's decoder holds a buffer of
// the window's size and writes through all of it while it unpacks; fresh
// memory is slow to touch, most of all under Wine, where decoding a 92 MB
// archive took about 0.9 s with a 2^27 window and 0.2 s with 2^23, the same
// as with 2^20. At level 9, 2^23 costs 1 % of size against 2^27 (14 %
// against level 19), smaller windows up to 11 %. The launcher accepts up to
// 2^27; writers that need every byte can still ask for it.
constexpr int default_window_log = 23;

// Default level: 7. With frames compressed on every core, the benchmark's 92 MB
// application packed (two cores, a quiet machine, medians of five interleaved
// rounds) in 0.69 of the earlier writer's time at level 9, 0.69 at 8 and 0.58
// at 7, for payloads 1.2 %, 1.6 % and 2.1 % larger than the earlier writer's
// at 9.
constexpr int default_level = 7;

struct pack_options {
  int level = default_level;
  int window_log = default_window_log;
  // One frame, streamed, no index (the launcher reads it on one thread); by
  // default the frames of frame_size with the first name in one of its own.
  bool single_frame = false;
  std::uint64_t frame_size = default_frame_size;
  bool checksum = true;  // verified by the launcher's decoder; catches corruption
  // Compression threads; -1 picks one per core, 0 compresses on the calling
  // thread. Frames give the same bytes with any number; a single frame is
  // compressed by the library's own workers, whose output differs with 0.
  int threads = -1;
  // The most resource bytes the output can hold, 0 for no limit: writing stops
  // with an error as soon as the payload passes it (an executable's 2 GiB).
  std::uint64_t room = 0;
  // Called as the compressor goes on: the files and the archive bytes it has
  // taken in so far (of archive_size(files)).
  std::function<void(std::uint64_t files, std::uint64_t bytes)> progress;
};

// Refuses options the launcher could not decode or the library rejects.
bool check_pack_options(const pack_options& options, std::string* error);

// The one line that refuses an executable which would pass 2 GiB: the payload's
// size reached and how far into the archive (done of total bytes) it got.
std::string image_limit_message(std::uint64_t reached, std::uint64_t done, std::uint64_t total);
