// What the launcher's parent instance should make of a payload, worked out without
// running it: the magic test, the stream read through one 128 KiB window with the
// zstd library's defaults, the archive walk with content in 32,768-byte pieces.
// The corruption campaign compares each damaged launcher's run with this, so a
// damaged byte that the format cannot notice (no checksum) is still judged exactly:
// the files on disk must be what the damaged payload decodes to.
//
// Written apart from the launcher's reader on purpose, and kept apart from the
// shared test helpers: a model built from the code it judges would share its faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace campaign {

enum ModelEnd {
  model_header_error,  // no "VYQ" at the start (or fewer than three bytes)
  model_decode_error,  // the stream fails, ends early, or a name runs past 1023 units
  model_complete,      // the terminator was read
  model_gave_up,       // more archive than the model is willing to hold
};

struct ModelEntry {
  std::u16string name;
  uint64_t size = 0;
  // The bytes the launcher writes: whole pieces only, so after a failure inside the
  // content this is the part written before it.
  std::string written;
};

struct Model {
  ModelEnd end = model_gave_up;
  // Entries whose size was read: each of them has been created as a file.
  std::vector<ModelEntry> entries;
  // A name was being read when the stream failed (no file for it).
  bool failed_in_name = false;
};

// RESOURCE is the whole payload resource (magic, stream, trailer).
Model model_payload(const std::string& resource);

}  // namespace campaign
