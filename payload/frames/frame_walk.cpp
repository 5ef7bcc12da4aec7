// A frame's walk through the archive; see frame_walk.h.
#include "payload/frames/frame_walk.h"

#include <string.h>

#include "payload/frames/frame_handover.h"
#include "payload/reader.h"

namespace {

enum walk_phase { phase_name, phase_size, phase_content, phase_done };

// One frame's walk through the archive.
struct frame_walk {
  const frame_index* index;
  const frame_unpack_sink* sink;
  const unsigned char* input;  // the frame's compressed bytes
  uint64_t number;
  indexed_frame frame;
  walk_phase phase;
  uint64_t position;      // archive offset of the next byte
  uint64_t entry;         // the entry being read
  uint64_t record_start;  // archive offset of its name
  bool odd;               // the first byte of a name unit is in low
  unsigned char low;
  unsigned char size_bytes[8];
  int size_fill;
  uint64_t size;
  uint64_t content_left;
  void* file;
  bool open;
  bool handed;  // this frame has handed its last entry over
};

// The entry being read goes on past this frame's end: the next frame takes it
// from here. Its file is made already when the size is known.
bool pass_on(frame_worker* worker, frame_walk* walk, bool size_known) {
  handed_entry entry = {size_known, walk->entry, walk->record_start, walk->size,
                        worker->name_units};
  if (!hand_over(walk->number, &entry, worker->name)) {
    return false;
  }
  walk->handed = true;
  return true;
}

uint64_t name_bytes(const frame_worker* worker) {
  return 2 * (worker->name_units + 1);
}

void end_entry(frame_worker* worker, frame_walk* walk) {
  walk->sink->close(walk->sink->context, walk->file);
  walk->open = false;
  walk->entry++;
  walk->phase = phase_name;
  walk->record_start = walk->position;
  worker->name_units = 0;
}

// The size is read: the file is made, and handed over when the content goes on
// past this frame.
bool begin_content(frame_worker* worker, frame_walk* walk) {
  uint64_t size = 0;
  for (int i = 7; i >= 0; i--) {
    size = (size << 8) | walk->size_bytes[i];
  }
  // Content past the archive's end cannot be: the index gave the end.
  if (size > walk->index->archive_size - walk->position) {
    return false;
  }
  walk->size = size;
  walk->content_left = size;
  // A window can hold many small entries: a failure elsewhere stops this
  // thread before its next file, not only at its next window.
  if (unpacking_failed()) {
    return false;
  }
  if (!walk->sink->open(walk->sink->context, walk->entry, worker->name, size, 0, false,
                        &walk->file)) {
    fail_unpacking();  // at once: the other threads stop before their next file
    return false;
  }
  walk->open = true;
  walk->phase = phase_content;
  if (size > walk->frame.archive_end - walk->position && !pass_on(worker, walk, true)) {
    return false;
  }
  if (size == 0) {
    end_entry(worker, walk);
  }
  return true;
}

// One name unit's second byte was read.
bool name_unit(frame_worker* worker, frame_walk* walk, wchar16 unit) {
  if (unit == 0 && worker->name_units == 0) {
    // The terminator: it ends the archive, so it lies in the last frame and ends
    // where the index says the archive ends.
    if (walk->number + 1 != walk->index->count || walk->position != walk->index->archive_size) {
      return false;
    }
    walk->phase = phase_done;
    return true;
  }
  if (unit == 0) {
    worker->name[worker->name_units] = 0;
    if (!entry_name_stays_inside(worker->name)) {
      return false;
    }
    walk->phase = phase_size;
    walk->size_fill = 0;
    // A frame that ends right after a name (the first name's frame) hands the
    // name over; the size follows in the next frame.
    return walk->position != walk->frame.archive_end || pass_on(worker, walk, false);
  }
  if (worker->name_units == entry_name_max_units) {
    return false;
  }
  worker->name[worker->name_units++] = unit;
  return true;
}

// Takes decoded archive bytes through names, sizes and contents.
bool consume(frame_worker* worker, frame_walk* walk, const unsigned char* bytes, uint64_t count) {
  while (count > 0) {
    switch (walk->phase) {
      case phase_name: {
        unsigned char byte = *bytes++;
        count--;
        walk->position++;
        if (!walk->odd) {
          walk->low = byte;
          walk->odd = true;
          break;
        }
        walk->odd = false;
        if (!name_unit(worker, walk, static_cast<wchar16>(walk->low | (byte << 8)))) {
          return false;
        }
        break;
      }
      case phase_size: {
        uint64_t want = 8 - static_cast<uint64_t>(walk->size_fill);
        uint64_t take = count < want ? count : want;
        memcpy(walk->size_bytes + walk->size_fill, bytes, static_cast<size_t>(take));
        walk->size_fill += static_cast<int>(take);
        bytes += take;
        count -= take;
        walk->position += take;
        if (walk->size_fill == 8 && !begin_content(worker, walk)) {
          return false;
        }
        break;
      }
      case phase_content: {
        uint64_t take = count < walk->content_left ? count : walk->content_left;
        if (!walk->sink->write(walk->sink->context, walk->file, bytes, take)) {
          fail_unpacking();
          return false;
        }
        bytes += take;
        count -= take;
        walk->position += take;
        walk->content_left -= take;
        if (walk->content_left == 0) {
          end_entry(worker, walk);
        }
        break;
      }
      case phase_done:
        return false;
    }
  }
  return true;
}

// Where the frame begins: at a name, or inside the entry the frame before hands
// over (right after its name, or inside its content).
bool begin_frame(frame_worker* worker, frame_walk* walk) {
  const indexed_frame& frame = walk->frame;
  walk->position = frame.archive_offset;
  walk->entry = frame.entry;
  walk->phase = phase_name;
  walk->record_start = frame.archive_offset;
  worker->name_units = 0;
  if (frame.entry_offset == 0) {
    return true;
  }
  handed_entry taken;
  if (walk->number == 0 || !take_over(walk->number - 1, &taken, worker->name) ||
      taken.entry != frame.entry || taken.record_start > frame.archive_offset ||
      frame.archive_offset - taken.record_start != frame.entry_offset) {
    return false;
  }
  worker->name_units = taken.name_units;
  walk->record_start = taken.record_start;
  uint64_t header = name_bytes(worker);
  if (frame.entry_offset == header) {
    walk->phase = phase_size;
    walk->size_fill = 0;
    return true;
  }
  if (!taken.size_known || frame.entry_offset < header + 8 ||
      frame.entry_offset - header - 8 >= taken.size) {
    return false;
  }
  uint64_t offset = frame.entry_offset - header - 8;
  walk->size = taken.size;
  walk->content_left = taken.size - offset;
  if (!walk->sink->open(walk->sink->context, walk->entry, worker->name, taken.size, offset, true,
                        &walk->file)) {
    return false;
  }
  walk->open = true;
  walk->phase = phase_content;
  return walk->content_left <= frame.archive_end - walk->position || pass_on(worker, walk, true);
}

// The frame's whole stream, exactly its compressed bytes, exactly its archive
// bytes.
bool decode_frame(frame_worker* worker, frame_walk* walk) {
  const indexed_frame& frame = walk->frame;
  ZSTD_DCtx_reset(worker->stream, ZSTD_reset_session_only);
  ZSTD_inBuffer input = {walk->input, static_cast<size_t>(frame.end - frame.offset), 0};
  for (;;) {
    if (unpacking_failed()) {
      return false;
    }
    ZSTD_outBuffer output = {worker->window, static_cast<size_t>(payload_window_size), 0};
    size_t result = ZSTD_decompressStream(worker->stream, &output, &input);
    if (ZSTD_isError(result) || output.pos > frame.archive_end - walk->position ||
        !consume(worker, walk, worker->window, output.pos)) {
      return false;
    }
    if (result == 0) {
      // The frame's end, all of it handed out; nothing may follow in its bytes.
      return input.pos == input.size && walk->position == frame.archive_end;
    }
    if (input.pos == input.size && output.pos < output.size) {
      return false;  // cut short: the stream wants bytes the frame does not have
    }
  }
}

// The archive stands where the next frame's record says it begins.
bool frame_ends_right(const frame_walk* walk) {
  if (walk->number + 1 == walk->index->count) {
    return walk->phase == phase_done;
  }
  indexed_frame next;
  frame_index_get(walk->index, walk->number + 1, &next);
  if (walk->phase == phase_done || (walk->phase == phase_name && walk->odd) ||
      (walk->phase == phase_size && walk->size_fill != 0) || walk->entry != next.entry ||
      walk->position - walk->record_start != next.entry_offset) {
    return false;
  }
  // Inside an entry (or right after its name) the entry has been handed over.
  return next.entry_offset == 0 || walk->handed;
}

}  // namespace

bool walk_frame(frame_worker* worker, const frame_index* index, const frame_unpack_sink* sink,
                uint64_t number) {
  frame_walk walk;
  memset(&walk, 0, sizeof walk);
  walk.index = index;
  walk.sink = sink;
  walk.number = number;
  frame_index_get(index, number, &walk.frame);
  const void* token = nullptr;
  if (sink->map != nullptr) {
    walk.input =
        sink->map(sink->context, walk.frame.offset, walk.frame.end - walk.frame.offset, &token);
  }
  if (walk.input == nullptr) {
    token = nullptr;
    walk.input = index->resource + walk.frame.offset;
  }
  bool ok = begin_frame(worker, &walk) && decode_frame(worker, &walk) && frame_ends_right(&walk);
  if (walk.open) {
    sink->close(sink->context, walk.file);
  }
  if (token != nullptr) {
    sink->unmap(sink->context, token);
  }
  settle(number);
  return ok;
}
