// The payload stream reader; see reader.h.
//
// The input is never copied: the library reads straight from the resource bytes in
// the mapped image, and the whole rest of the resource is offered at every call.
// Every parameter of the decompression stream stays at the library's default: no
// dictionary, a window of at most 2^27 bytes, content checksums verified.
#include "payload/reader.h"

#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include "base/report/report.h"
#include "payload/decode_ahead.h"

static const char decode_error[] = "Error, couldn't decode attached data.";
static const char memory_error[] = "Error, couldn't allocate memory.";

volatile unsigned char unpack_started = 0;
wchar16 entry_name[entry_name_capacity];
uint64_t payload_decompress_calls = 0;
volatile uint64_t payload_input_consumed = 0;

static struct {
  ZSTD_DStream* stream;
  ZSTD_inBuffer input;          // start, size and consumed position of the input window
  unsigned char* own_window;    // the window the reader's own calls fill
  const unsigned char* window;  // the window bytes are handed out from
  uint64_t window_fill;         // bytes the last call produced
  uint64_t window_pos;          // bytes of those already handed out
  // Input consumed by the last call whose output was taken. Without decoding
  // ahead it is input.pos; with it, input.pos belongs to the decoding thread,
  // which is further on.
  uint64_t input_pos;
  bool ahead;  // the calls are made by the decoding thread
} payload_reader;

void payload_reader_open(const unsigned char* input, uint64_t input_size) {
  payload_reader.own_window = static_cast<unsigned char*>(malloc(payload_window_size));
  if (payload_reader.own_window == nullptr) {
    exit_with_message(memory_error);
  }
  payload_reader.window = payload_reader.own_window;
  payload_reader.stream = ZSTD_createDStream();
  if (payload_reader.stream == nullptr) {
    exit_with_message(memory_error);
  }
  payload_reader.input.src = input;
  payload_reader.input.size = static_cast<size_t>(input_size);
  payload_reader.input.pos = 0;
  payload_reader.window_fill = 0;
  payload_reader.window_pos = 0;
  payload_reader.input_pos = 0;
  payload_reader.ahead = false;
  unpack_started = 1;
}

void payload_reader_resource(const unsigned char** resource, uint64_t* size) {
  *resource = static_cast<const unsigned char*>(payload_reader.input.src) - payload_magic_size;
  *size = payload_reader.input.size + payload_magic_size;
}

void payload_reader_decode_ahead() {
  if (!payload_reader.ahead) {
    // Without the ring or the thread the reader simply goes on making its own
    // calls: decoding ahead only saves time.
    payload_reader.ahead = decode_ahead_start(payload_reader.stream, &payload_reader.input);
  }
}

// One decompression call into an empty window, made here or taken from the
// decoding thread; true when it filled the whole window.
static bool next_window() {
  payload_decompress_calls++;
  bool failed = false;
  if (payload_reader.ahead) {
    decoded_window result;
    decode_ahead_next(&result);
    payload_reader.window = result.bytes;
    payload_reader.window_fill = result.fill;
    payload_reader.input_pos = result.input_pos;
    failed = result.failed;
  } else {
    ZSTD_outBuffer output = {payload_reader.own_window, static_cast<size_t>(payload_window_size),
                             0};
    size_t result = ZSTD_decompressStream(payload_reader.stream, &output, &payload_reader.input);
    payload_reader.window_fill = output.pos;
    payload_reader.input_pos = payload_reader.input.pos;
    failed = ZSTD_isError(result);
  }
  payload_input_consumed = payload_reader.input_pos;
  // Tells the read whether the library may hold more output although all input
  // is consumed. Set before the error is reported, as the read's rule has it.
  bool filled = payload_reader.window_fill == payload_window_size;
  if (failed) {
    exit_with_message(decode_error);
  }
  // The result otherwise only hints at the input wanted next (0 at the end of a
  // frame); a following frame simply continues the archive.
  payload_reader.window_pos = 0;
  return filled;
}

void payload_read(void* destination, uint64_t count) {
  unsigned char* out = static_cast<unsigned char*>(destination);
  // Whether the last call of this read filled the whole window: the library may
  // then hold more output even though all input is consumed.
  bool more_pending = false;
  while (count > 0) {
    uint64_t available = payload_reader.window_fill - payload_reader.window_pos;
    if (available > 0) {
      uint64_t take = count < available ? count : available;
      memcpy(out, payload_reader.window + payload_reader.window_pos, static_cast<size_t>(take));
      out += take;
      payload_reader.window_pos += take;
      count -= take;
    } else if (payload_reader.input_pos < payload_reader.input.size || more_pending) {
      more_pending = next_window();
    } else {
      // Window empty, input consumed, and the last call left nothing behind: the
      // stream ended before the archive did.
      exit_with_message(decode_error);
    }
  }
}

const unsigned char* payload_read_in_place(uint64_t count) {
  if (payload_reader.window_fill - payload_reader.window_pos < count) {
    return nullptr;
  }
  const unsigned char* bytes = payload_reader.window + payload_reader.window_pos;
  payload_reader.window_pos += count;
  return bytes;
}

static wchar16 read_unit() {
  unsigned char bytes[2];
  payload_read(bytes, 2);
  return static_cast<wchar16>(bytes[0] | (bytes[1] << 8));
}

// Names as written are relative paths whose components are neither empty nor "."
// or "..", with no drive and no colon. A damaged name (the content checksum is only
// checked at the end of its frame, long after the name was used) could otherwise
// climb out of the target directory: "..\x", "a/../../x", "C:x", "\\server\x".
// Windows also takes "/" as a separator and drops trailing dots and blanks from a
// component (".. " is ".."), so those count too.
bool entry_name_stays_inside(const wchar16* name) {
  size_t component_length = 0;
  wchar16 last = 0;
  for (size_t i = 0;; i++) {
    wchar16 unit = name[i];
    if (unit == u':') {
      return false;
    }
    if (unit == u'\\' || unit == u'/' || unit == 0) {
      if (component_length == 0 || last == u'.' || last == u' ') {
        return false;
      }
      if (unit == 0) {
        return true;
      }
      component_length = 0;
    } else {
      component_length++;
    }
    last = unit;
  }
}

bool payload_read_name() {
  entry_name[0] = read_unit();
  if (entry_name[0] == 0) {
    return false;
  }
  for (uint64_t i = 1;; i++) {
    wchar16 unit = read_unit();
    if (i == entry_name_max_units && unit != 0) {
      // A name with no zero unit within 1023 units cannot be a valid entry: the
      // archive is damaged, and nothing is stored past the buffer.
      exit_with_message(decode_error);
    }
    entry_name[i] = unit;
    if (unit == 0) {
      break;
    }
  }
  if (!entry_name_stays_inside(entry_name)) {
    exit_with_message(decode_error);
  }
  return true;
}

uint64_t payload_read_size() {
  unsigned char bytes[8];
  payload_read(bytes, 8);
  uint64_t size = 0;
  for (int i = 7; i >= 0; i--) {
    size = (size << 8) | bytes[i];
  }
  return size;
}

void payload_reader_close() {
  if (payload_reader.ahead) {
    decode_ahead_stop();
    payload_reader.ahead = false;
  }
  ZSTD_freeDStream(payload_reader.stream);
  payload_reader.stream = nullptr;
  free(payload_reader.own_window);
  payload_reader.own_window = nullptr;
  payload_reader.window = nullptr;
}
