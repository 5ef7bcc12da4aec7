// Folded names and the claims of an indexed unpacking; see folded_names.h.
//
// The claims are a hash set of 64-bit keys (the folded path's hash, its lowest
// bit telling a file from a folder) in a table that doubles when it is three
// quarters full; 20,000 files in 200 folders take 256 KiB.
#include "unpack/write/folded_names.h"

#include <windows.h>
#include <stdlib.h>

#include "base/system_library.h"

typedef wchar16(WINAPI* upcase_function)(wchar16);

wchar16 folded_unit(wchar16 unit) {
  static upcase_function upcase =
      reinterpret_cast<upcase_function>(ntdll_function("RtlUpcaseUnicodeChar"));
  if (unit == L'/') {
    return L'\\';
  }
  if (unit < 0x80 || upcase == nullptr) {
    return unit >= L'a' && unit <= L'z' ? static_cast<wchar16>(unit - 32) : unit;
  }
  return upcase(unit);
}

static uint64_t hash_step(uint64_t hash, wchar16 unit) {
  return (hash ^ static_cast<uint64_t>(unit)) * 0x100000001b3ull;
}

static const uint64_t hash_start = 0xcbf29ce484222325ull;

uint64_t folded_hash(const wchar16* text) {
  uint64_t hash = hash_start;
  for (; *text != 0; text++) {
    hash = hash_step(hash, folded_unit(*text));
  }
  return hash;
}

bool folded_equal(const wchar16* a, const wchar16* b) {
  for (; *a != 0 && *b != 0; a++, b++) {
    if (folded_unit(*a) != folded_unit(*b)) {
      return false;
    }
  }
  return *a == *b;
}

static SRWLOCK claims_lock = SRWLOCK_INIT;
static uint64_t* claims = nullptr;  // 0: a free slot
static size_t claims_capacity = 0;  // a power of two
static size_t claims_count = 0;

static const uint64_t file_bit = 1;

// Keys are never 0 (a hash of 0 becomes 2).
static uint64_t key_of(uint64_t hash, bool file) {
  uint64_t key = (hash & ~file_bit) | (file ? file_bit : 0);
  return key == 0 ? 2 : key;
}

static bool contains(uint64_t key) {
  if (claims_capacity == 0) {
    return false;
  }
  for (size_t slot = key & (claims_capacity - 1); claims[slot] != 0;
       slot = (slot + 1) & (claims_capacity - 1)) {
    if (claims[slot] == key) {
      return true;
    }
  }
  return false;
}

static void insert(uint64_t key) {
  size_t slot = key & (claims_capacity - 1);
  while (claims[slot] != 0) {
    slot = (slot + 1) & (claims_capacity - 1);
  }
  claims[slot] = key;
  claims_count++;
}

// Room for one more key; false without memory.
static bool make_room() {
  if (claims_capacity != 0 && (claims_count + 1) * 4 <= claims_capacity * 3) {
    return true;
  }
  size_t capacity = claims_capacity == 0 ? 1024 : 2 * claims_capacity;
  uint64_t* grown = static_cast<uint64_t*>(calloc(capacity, sizeof *grown));
  if (grown == nullptr) {
    return false;
  }
  uint64_t* old = claims;
  size_t old_capacity = claims_capacity;
  claims = grown;
  claims_capacity = capacity;
  claims_count = 0;
  for (size_t i = 0; i < old_capacity; i++) {
    if (old[i] != 0) {
      insert(old[i]);
    }
  }
  free(old);
  return true;
}

// A folder may be claimed again (many files share it), never where a file is.
static bool claim_folder(uint64_t hash) {
  if (contains(key_of(hash, true))) {
    return false;
  }
  uint64_t key = key_of(hash, false);
  if (contains(key)) {
    return true;
  }
  if (!make_room()) {
    return false;
  }
  insert(key);
  return true;
}

bool claim_entry_name(const wchar16* name) {
  AcquireSRWLockExclusive(&claims_lock);
  bool ok = true;
  uint64_t hash = hash_start;
  for (const wchar16* p = name; ok && *p != 0; p++) {
    wchar16 unit = folded_unit(*p);
    if (unit == L'\\') {
      ok = claim_folder(hash);
    }
    hash = hash_step(hash, unit);
  }
  if (ok) {
    ok = !contains(key_of(hash, true)) && !contains(key_of(hash, false)) && make_room();
  }
  if (ok) {
    insert(key_of(hash, true));
  }
  ReleaseSRWLockExclusive(&claims_lock);
  return ok;
}

void forget_entry_names() {
  AcquireSRWLockExclusive(&claims_lock);
  free(claims);
  claims = nullptr;
  claims_capacity = 0;
  claims_count = 0;
  ReleaseSRWLockExclusive(&claims_lock);
}
