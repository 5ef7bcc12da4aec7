// The payload walk shared by the fuzz target and the seed replay; see payload_walk.h.
//
// The reference decoder asks the library for exactly the bytes the walk needs next,
// never more, so it stops where the archive stops. The reader under test asks for
// whole 128 KiB windows and may meet damage a little further on that the reference
// never looks at: a reader stop is therefore allowed wherever it happens, but every
// byte the reader does hand out must be the reference's byte at the same offset, and
// whatever the reader delivers, the reference must be able to deliver too.
#include "fuzz/payload_walk.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/process_end.h"
#include "payload/frames/frame_index.h"
#include "payload/frames/frame_unpack.h"
#include "payload/reader.h"

static jmp_buf walk_jump;
static bool walk_active = false;

// The launcher's fatal reports land here instead of ending the process. Outside a
// walk there is nowhere to return to, so the real behaviour is kept.
void end_process(int code) {
  fflush(stdout);
  if (!walk_active) {
    exit(code);
  }
  longjmp(walk_jump, code == 0 ? -1 : code);
}

[[noreturn]] static void broken(const char* what, uint64_t offset) {
  fprintf(stderr, "payload walk: %s (archive offset %llu)\n", what,
          static_cast<unsigned long long>(offset));
  abort();
}

// The reference decoder: one stream for the whole process, reset for every input, so
// its 128 MiB window is not allocated anew each time.
static ZSTD_DStream* reference_stream = nullptr;
static ZSTD_inBuffer reference_input;
static bool reference_failed = false;

static void reference_start(const unsigned char* input, size_t size) {
  if (reference_stream == nullptr) {
    reference_stream = ZSTD_createDStream();
    if (reference_stream == nullptr) {
      broken("cannot create the reference decoder", 0);
    }
  }
  ZSTD_DCtx_reset(reference_stream, ZSTD_reset_session_only);
  reference_input.src = input;
  reference_input.size = size;
  reference_input.pos = 0;
  reference_failed = false;
}

// Exactly COUNT next archive bytes from the reference, or false if the stream
// cannot give them (damaged, or ends first).
static bool reference_take(unsigned char* destination, size_t count) {
  ZSTD_outBuffer output = {destination, count, 0};
  while (output.pos < count) {
    if (reference_failed) {
      return false;
    }
    size_t input_before = reference_input.pos;
    size_t output_before = output.pos;
    size_t result = ZSTD_decompressStream(reference_stream, &output, &reference_input);
    if (ZSTD_isError(result) ||
        (output.pos == output_before && reference_input.pos == input_before)) {
      reference_failed = true;
      return false;
    }
  }
  return true;
}

// Walk state lives outside the frame of walk_payload: a longjmp back into that frame
// would leave locals changed after setjmp undefined.
static uint64_t walk_offset;
static uint64_t walk_entries;
static unsigned char piece[32768];
static unsigned char reference_piece[32768];

// The bytes the reader just handed out must be the reference's next bytes.
static void expect_reference(const unsigned char* got, size_t count, const char* what) {
  if (!reference_take(reference_piece, count)) {
    // The reader delivered bytes that a plain decoding of the stream cannot.
    broken(what, walk_offset);
  }
  if (memcmp(got, reference_piece, count) != 0) {
    broken(what, walk_offset);
  }
  walk_offset += count;
}

static void check_name() {
  // The reader promises 1 to 1023 non-zero units and a zero unit, all inside
  // entry_name; an overrun itself shows up under the address sanitizer.
  size_t length = 0;
  while (length < entry_name_capacity && entry_name[length] != 0) {
    length++;
  }
  if (length == 0 || length > entry_name_max_units) {
    broken("name is empty or has no zero unit within entry_name", walk_offset);
  }
  unsigned char units[2 * entry_name_capacity];
  for (size_t i = 0; i <= length; i++) {
    units[2 * i] = static_cast<unsigned char>(entry_name[i] & 0xFF);
    units[2 * i + 1] = static_cast<unsigned char>(entry_name[i] >> 8);
  }
  expect_reference(units, 2 * (length + 1), "name differs from the decoded archive");
}

walk_result walk_payload(const unsigned char* input, size_t size, bool decode_ahead) {
  walk_result result = {walk_complete, 0, 0, 0, false};
  walk_offset = 0;
  walk_entries = 0;
  reference_start(input, size);

  int stop = setjmp(walk_jump);
  if (stop != 0) {
    walk_active = false;
    // Reader state is left as the failure found it; the next input needs a fresh one.
    payload_reader_close();
    result.outcome = walk_stopped;
    result.stop_code = stop;
    result.entries = walk_entries;
    result.archive_bytes = walk_offset;
    if (stop != exit_code_error) {
      // Every failure of the reader is a reported one; a limit stop or anything
      // else would mean a path the reader is not meant to take.
      broken("reader stopped with a code other than the error code", walk_offset);
    }
    return result;
  }
  walk_active = true;

  uint64_t calls_before = payload_decompress_calls;
  payload_reader_open(input, size);
  if (decode_ahead) {
    payload_reader_decode_ahead();
  }
  if (payload_decompress_calls != calls_before) {
    broken("opening the reader decompressed", 0);
  }

  for (;;) {
    if (!payload_read_name()) {
      unsigned char zero[2] = {0, 0};
      expect_reference(zero, 2, "terminator not where the decoded archive has it");
      break;
    }
    check_name();

    uint64_t entry_size = payload_read_size();
    unsigned char size_bytes[8];
    for (int i = 0; i < 8; i++) {
      size_bytes[i] = static_cast<unsigned char>(entry_size >> (8 * i));
    }
    expect_reference(size_bytes, 8, "size differs from the decoded archive");

    // Content in the unpacker's pieces: at most 32,768 bytes each.
    uint64_t remaining = entry_size;
    while (remaining > 0) {
      size_t chunk = remaining < sizeof piece ? static_cast<size_t>(remaining) : sizeof piece;
      if (walk_offset + chunk > walk_archive_cap) {
        walk_active = false;
        payload_reader_close();
        result.outcome = walk_capped;
        result.entries = walk_entries;
        result.archive_bytes = walk_offset;
        return result;
      }
      payload_read(piece, chunk);
      expect_reference(piece, chunk, "content differs from the decoded archive");
      remaining -= chunk;
    }
    walk_entries++;
  }

  // After the terminator nothing more is decompressed, whatever follows.
  uint64_t calls_at_end = payload_decompress_calls;
  payload_read(piece, 0);
  if (payload_decompress_calls != calls_at_end) {
    broken("a read of zero bytes decompressed", walk_offset);
  }
  walk_active = false;
  payload_reader_close();
  result.entries = walk_entries;
  result.archive_bytes = walk_offset;
  return result;
}

walk_result walk_payload_both_ways(const unsigned char* input, size_t size) {
  walk_result own = walk_payload(input, size, false);
  walk_result ahead = walk_payload(input, size, true);
  if (own.outcome != ahead.outcome || own.stop_code != ahead.stop_code ||
      own.entries != ahead.entries || own.archive_bytes != ahead.archive_bytes) {
    fprintf(stderr,
            "payload walk: decoding ahead ends differently (outcome %d/%d, code %d/%d, "
            "entries %llu/%llu)\n",
            own.outcome, ahead.outcome, own.stop_code, ahead.stop_code,
            static_cast<unsigned long long>(own.entries),
            static_cast<unsigned long long>(ahead.entries));
    broken("decoding ahead handed out other bytes or stopped elsewhere", ahead.archive_bytes);
  }
  own.indexed = walk_indexed(input, size);
  return own;
}

// ---- the indexed walk ---------------------------------------------------------------

namespace {

struct memory_file {
  std::u16string name;
  std::string content;
};

struct memory_files {
  std::mutex lock;
  std::map<uint64_t, memory_file> files;
  bool broken = false;  // a call came that the engine promises never to make
};

struct memory_handle {
  memory_file* file;
  uint64_t at;
};

bool memory_open(void* context, uint64_t entry, const wchar16* name, uint64_t size, uint64_t offset,
                 bool continued, void** result) {
  memory_files* self = static_cast<memory_files*>(context);
  std::lock_guard<std::mutex> hold(self->lock);
  std::u16string text;
  for (const wchar16* p = name; *p != 0; p++) text.push_back(static_cast<char16_t>(*p));
  auto found = self->files.find(entry);
  memory_file* file = nullptr;
  if (!continued) {
    if (found != self->files.end() || offset != 0 || size > walk_archive_cap) {
      self->broken = found != self->files.end() || offset != 0;
      return false;
    }
    file = &self->files[entry];
    file->name = text;
    file->content.assign(static_cast<size_t>(size), '\0');
  } else {
    if (found == self->files.end() || found->second.name != text ||
        found->second.content.size() != size || offset >= size) {
      self->broken = true;
      return false;
    }
    file = &found->second;
  }
  *result = new memory_handle{file, offset};
  return true;
}

bool memory_write(void*, void* opened, const unsigned char* bytes, uint64_t count) {
  memory_handle* h = static_cast<memory_handle*>(opened);
  if (h->at + count > h->file->content.size()) return false;
  memcpy(&h->file->content[static_cast<size_t>(h->at)], bytes, static_cast<size_t>(count));
  h->at += count;
  return true;
}

void memory_close(void*, void* opened) {
  delete static_cast<memory_handle*>(opened);
}

// The whole archive as the reference decoder reads it from the stream's start;
// false when the stream cannot give it all, or it is larger than the cap.
bool reference_archive(const unsigned char* input, size_t size, std::vector<memory_file>* entries) {
  reference_start(input, size);
  uint64_t total = 0;
  for (;;) {
    memory_file e;
    for (;;) {
      unsigned char unit[2];
      if (!reference_take(unit, 2)) return false;
      total += 2;
      char16_t c = static_cast<char16_t>(unit[0] | (unit[1] << 8));
      if (c == 0) break;
      e.name.push_back(c);
    }
    if (e.name.empty()) return true;
    unsigned char field[8];
    if (!reference_take(field, 8)) return false;
    uint64_t length = 0;
    for (int i = 7; i >= 0; i--) length = (length << 8) | field[i];
    total += 8 + length;
    if (total > walk_archive_cap) return false;
    e.content.resize(static_cast<size_t>(length));
    if (length > 0 && !reference_take(reinterpret_cast<unsigned char*>(&e.content[0]), length))
      return false;
    entries->push_back(e);
  }
}

}  // namespace

bool walk_indexed(const unsigned char* input, size_t size) {
  std::vector<unsigned char> resource(3 + size);
  memcpy(resource.data(), "VYQ", 3);
  if (size > 0) memcpy(resource.data() + 3, input, size);
  frame_index index;
  if (!payload_find_frame_index(resource.data(), resource.size(), &index) ||
      index.archive_size > walk_archive_cap) {
    return false;
  }
  memory_files files;
  frame_unpack_sink sink = {&files, memory_open, memory_write, memory_close, nullptr, nullptr};
  bool unpacked = unpack_indexed_frames(&index, 2, &sink);
  if (files.broken) {
    broken("the indexed unpacking made a file twice or went on in one never made", 0);
  }
  if (!unpacked) {
    return false;
  }
  std::vector<memory_file> stream;
  if (!reference_archive(input, size, &stream)) {
    broken("the indexed unpacking succeeded where the stream cannot be read whole", 0);
  }
  if (stream.size() != files.files.size()) {
    broken("the indexed unpacking gave another number of entries than the stream", 0);
  }
  for (size_t i = 0; i < stream.size(); i++) {
    auto found = files.files.find(i);
    if (found == files.files.end() || found->second.name != stream[i].name ||
        found->second.content != stream[i].content) {
      broken("the indexed unpacking gave another entry than the stream", i);
    }
  }
  return true;
}
