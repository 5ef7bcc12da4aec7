// Names and completion record of the cache folder; see cache_format.h.
#include "unpack/cache/cache_format.h"

#include "payload/reader.h"

const wchar16 cache_root_placeholder[] = W16("{CACHE_DIR}");
const wchar16 cache_spec[] =
    W16("{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\onefile_{VERSION}_{FINGERPRINT}");
const wchar16 stable_spec[] = W16("{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\onefile_app");
const wchar16 stable_aside_suffix[] = W16(".old");
const wchar16 cache_record_name[] = W16(".kaprix-complete");

static const unsigned char record_magic[4] = {'K', 'X', 'C', 'R'};
static const uint32_t record_version = 1;

static bool is_digit(wchar16 unit) {
  return unit >= '0' && unit <= '9';
}

static bool is_hex_digit(wchar16 unit) {
  return is_digit(unit) || (unit >= 'a' && unit <= 'f');
}

// Skips one or more decimal digits; null when there is none.
static const wchar16* skip_digits(const wchar16* text) {
  if (!is_digit(*text)) {
    return nullptr;
  }
  while (is_digit(*text)) {
    text++;
  }
  return text;
}

// Walks name once and returns false at the first unit that breaks the pattern. For example,
// "onefile_1.2_0123456789abcdef.4120_77" passes as a staging folder with *is_lock false, while the
// same name followed by the lock suffix sets *is_lock true.
bool cache_name_is_ours(const wchar16* name, bool* is_lock) {
  static const char prefix[] = "onefile_";
  for (size_t i = 0; prefix[i] != 0; i++) {
    if (name[i] != static_cast<wchar16>(prefix[i])) {
      return false;
    }
  }
  // sizeof prefix counts the terminator, so this skips exactly the eight units of "onefile_".
  const wchar16* at = name + sizeof prefix - 1;
  // The version: digits and dots, at least one unit.
  const wchar16* version = at;
  while (is_digit(*at) || *at == '.') {
    at++;
  }
  // An empty version such as "onefile__…", or a version ending in any unit other than '_', is
  // refused.
  if (at == version || *at != '_') {
    return false;
  }
  at++;
  // Only lowercase hex is accepted, so a name with uppercase digits is not ours and the sweep
  // leaves it alone.
  for (int i = 0; i < 16; i++, at++) {
    if (!is_hex_digit(*at)) {
      return false;
    }
  }
  // ".<id>_<time>" of a staging folder, unless this dot begins the lock suffix.
  if (*at == '.' && is_digit(at[1])) {
    at = skip_digits(at + 1);
    if (at == nullptr || *at != '_') {
      return false;
    }
    at = skip_digits(at + 1);
    if (at == nullptr) {
      return false;
    }
  }
  *is_lock = false;
  if (*at == 0) {
    return true;
  }
  // A name that ends early fails here, because its terminator never equals a unit of the suffix;
  // the check after the loop then refuses anything past the suffix.
  for (size_t i = 0; run_lock_suffix[i] != 0; i++) {
    if (at[i] != run_lock_suffix[i]) {
      return false;
    }
  }
  *is_lock = true;
  return at[wide_length(run_lock_suffix)] == 0;
}

// Runs one FNV-1a step per byte. Passing an earlier result back in as hash continues over more
// bytes, so a writer can hash the record in pieces, starting from cache_record_hash_start.
uint64_t cache_record_hash(uint64_t hash, const unsigned char* bytes, uint64_t count) {
  for (uint64_t i = 0; i < count; i++) {
    hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  }
  return hash;
}

static void put_u16(unsigned char* out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
}

static void put_u32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; i++) {
    out[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

static void put_u64(unsigned char* out, uint64_t value) {
  for (int i = 0; i < 8; i++) {
    out[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

static uint32_t get_u16(const unsigned char* in) {
  return static_cast<uint32_t>(in[0] | (in[1] << 8));
}

static uint32_t get_u32(const unsigned char* in) {
  return get_u16(in) | (get_u16(in + 2) << 16);
}

static uint64_t get_u64(const unsigned char* in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; i--) {
    value = (value << 8) | in[i];
  }
  return value;
}

uint64_t cache_record_put_header(unsigned char* out, const unsigned char* fingerprint) {
  for (int i = 0; i < 4; i++) {
    out[i] = record_magic[i];
  }
  put_u32(out + 4, record_version);
  for (uint64_t i = 0; i < payload_fingerprint_size; i++) {
    out[8 + i] = fingerprint[i];
  }
  return cache_record_header_size;
}

// An entry takes 2 + 2n + 8 bytes: a seven-unit name such as "app.dll" writes 2 + 14 + 8 = 24
// bytes.
uint64_t cache_record_put_entry(unsigned char* out, const wchar16* name, uint64_t size) {
  size_t units = wide_length(name);
  put_u16(out, static_cast<uint32_t>(units));
  for (size_t i = 0; i < units; i++) {
    put_u16(out + 2 + 2 * i, name[i]);
  }
  put_u64(out + 2 + 2 * units, size);
  return 2 + 2 * units + 8;
}

// A zero length where the next entry's length would stand marks the end; with the 8-byte hash
// after it, this makes the 18 bytes of cache_record_end_size.
uint64_t cache_record_put_end(unsigned char* out, uint64_t entry_count) {
  put_u16(out, 0);
  put_u64(out + 2, entry_count);
  return 10;
}

void cache_record_put_hash(unsigned char* out, uint64_t hash) {
  put_u64(out, hash);
}

// Reads without bounds checks, relying on cache_record_check having proved that every entry lies
// before the end mark and that the zero mark follows the last one.
bool cache_record_next(cache_record_cursor* cursor, wchar16* name, uint64_t* size) {
  const unsigned char* at = cursor->bytes + cursor->position;
  uint32_t units = get_u16(at);
  if (units == 0) {
    return false;
  }
  for (uint32_t i = 0; i < units; i++) {
    name[i] = static_cast<wchar16>(get_u16(at + 2 + 2 * i));
  }
  name[units] = 0;
  *size = get_u64(at + 2 + 2 * units);
  cursor->position += 2 + 2 * static_cast<uint64_t>(units) + 8;
  return true;
}

bool cache_record_check(const unsigned char* bytes, uint64_t size, const unsigned char* fingerprint,
                        cache_record_cursor* cursor) {
  // The lower bound is a record with no entries; the count check below then refuses that case too.
  if (size < cache_record_header_size + cache_record_end_size || size > cache_record_max_size) {
    return false;
  }
  for (int i = 0; i < 4; i++) {
    if (bytes[i] != record_magic[i]) {
      return false;
    }
  }
  if (get_u32(bytes + 4) != record_version) {
    return false;
  }
  for (uint64_t i = 0; i < payload_fingerprint_size; i++) {
    if (bytes[8 + i] != fingerprint[i]) {
      return false;
    }
  }
  // The hash covers everything but its own last eight bytes: header, entries, end mark and count.
  if (cache_record_hash(cache_record_hash_start, bytes, size - 8) != get_u64(bytes + size - 8)) {
    return false;
  }
  // Every entry must lie wholly before the end mark, count and hash.
  const uint64_t entries_end = size - cache_record_end_size;
  uint64_t position = cache_record_header_size;
  uint64_t count = 0;
  wchar16 name[entry_name_capacity];
  while (position + 2 <= entries_end) {
    uint32_t units = get_u16(bytes + position);
    if (units == 0) {
      break;
    }
    // Cannot underflow, because the loop condition keeps position + 2 at or below entries_end. An
    // entry that would run into the end mark is refused.
    if (units > entry_name_max_units || entries_end - position < 2 + 2 * uint64_t(units) + 8) {
      return false;
    }
    for (uint32_t i = 0; i < units; i++) {
      name[i] = static_cast<wchar16>(get_u16(bytes + position + 2 + 2 * i));
      // A zero unit inside a name would cut it short when read back as a string, so it is refused.
      if (name[i] == 0) {
        return false;
      }
    }
    name[units] = 0;
    if (!entry_name_stays_inside(name)) {
      return false;
    }
    position += 2 + 2 * uint64_t(units) + 8;
    count++;
  }
  // The entries must end exactly at the end mark. Spare bytes between the last entry and the mark,
  // a zero count or a wrong count all fail.
  if (position != entries_end || get_u16(bytes + position) != 0 || count == 0 ||
      get_u64(bytes + position + 2) != count) {
    return false;
  }
  // The cursor is set only on success, so callers may use it only after a true return.
  cursor->bytes = bytes;
  cursor->size = size;
  cursor->position = cache_record_header_size;
  return true;
}
