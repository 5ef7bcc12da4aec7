// The payload model; see payload_model.h. Written from the format's rules, not from
// the launcher's code, so that the two can disagree.
#include "payload_model.h"

#include <zstd.h>

namespace campaign {

namespace {

const size_t window_size = 131072;
const size_t piece_size = 32768;
const size_t name_max_units = 1023;
// Damage can turn a size field into anything; the walk is stopped well before the
// model would hold more than a real payload ever unpacks to.
const uint64_t model_cap = 256ull << 20;

struct Stream {
  ZSTD_DStream* stream = nullptr;
  ZSTD_inBuffer input = {nullptr, 0, 0};
  std::string window = std::string(window_size, '\0');
  size_t fill = 0;
  size_t pos = 0;
  bool gave_up = false;

  ~Stream() {
    ZSTD_freeDStream(stream);
  }

  // Exactly COUNT next bytes, or false where the launcher reports its decoding error.
  bool read(unsigned char* out, uint64_t count) {
    // Whether the last call of this read filled the window: then the library may
    // hold more output although all input is consumed.
    bool more_pending = false;
    int idle_calls = 0;
    while (count > 0) {
      size_t available = fill - pos;
      if (available > 0) {
        size_t take = count < available ? static_cast<size_t>(count) : available;
        for (size_t i = 0; i < take; ++i) out[i] = static_cast<unsigned char>(window[pos + i]);
        out += take;
        pos += take;
        count -= take;
      } else if (input.pos < input.size || more_pending) {
        ZSTD_outBuffer output = {&window[0], window_size, 0};
        size_t input_before = input.pos;
        size_t result = ZSTD_decompressStream(stream, &output, &input);
        more_pending = output.pos == window_size;
        if (ZSTD_isError(result)) return false;
        fill = output.pos;
        pos = 0;
        // The library ends a run of calls without progress itself; should it
        // not, the launcher would spin here, and the model says so.
        if (output.pos == 0 && input.pos == input_before && ++idle_calls > 1000) {
          gave_up = true;
          return false;
        }
      } else {
        return false;
      }
    }
    return true;
  }
};

}  // namespace

Model model_payload(const std::string& resource) {
  Model model;
  if (resource.size() < 3 || resource[0] != 'V' || resource[1] != 'Y' || resource[2] != 'Q') {
    model.end = model_header_error;
    return model;
  }
  Stream s;
  s.stream = ZSTD_createDStream();
  if (s.stream == nullptr) return model;  // gave up
  s.input.src = resource.data() + 3;
  s.input.size = resource.size() - 3;
  s.input.pos = 0;

  uint64_t total = 0;
  for (;;) {
    unsigned char unit[2];
    std::u16string name;
    model.failed_in_name = true;
    if (!s.read(unit, 2)) break;
    char16_t first = static_cast<char16_t>(unit[0] | (unit[1] << 8));
    if (first == 0) {
      model.failed_in_name = false;
      model.end = model_complete;
      return model;
    }
    name.push_back(first);
    bool name_ok = false;
    for (;;) {
      if (!s.read(unit, 2)) break;
      char16_t u = static_cast<char16_t>(unit[0] | (unit[1] << 8));
      if (u == 0) {
        name_ok = true;
        break;
      }
      // A 1024th unit that is not the zero unit: the name cannot fit.
      if (name.size() == name_max_units) break;
      name.push_back(u);
    }
    if (!name_ok) break;
    unsigned char size_bytes[8];
    if (!s.read(size_bytes, 8)) break;
    model.failed_in_name = false;
    ModelEntry entry;
    entry.name = name;
    for (int i = 7; i >= 0; --i) entry.size = (entry.size << 8) | size_bytes[i];
    model.entries.push_back(entry);
    ModelEntry& e = model.entries.back();
    uint64_t remaining = e.size;
    unsigned char piece[piece_size];
    bool content_ok = true;
    while (remaining > 0) {
      size_t chunk = remaining < piece_size ? static_cast<size_t>(remaining) : piece_size;
      if (total + chunk > model_cap) {
        model.end = model_gave_up;
        return model;
      }
      if (!s.read(piece, chunk)) {
        content_ok = false;
        break;
      }
      e.written.append(reinterpret_cast<const char*>(piece), chunk);
      total += chunk;
      remaining -= chunk;
    }
    if (!content_ok) break;
  }
  model.end = s.gave_up ? model_gave_up : model_decode_error;
  return model;
}

}  // namespace campaign
