// The facts of the cache folder that need no system call: where a cache-mode
// launcher keeps its application, which names in that place are its own, and
// the completion record that makes a folder trustworthy.
//
// A cache folder is used only when its record is complete, names this
// payload's fingerprint and lists every file with its size, and every one of
// those files is there with that size. The record is finished last, after
// every file of the folder is written and closed, and is flushed before the
// folder gets its final name.
//
// Builds without windows.h, so the record's reading is tested (and sanitized)
// on the host too.
#pragma once

#include <stdint.h>

#include "base/wide.h"
#include "payload/format.h"
#include "unpack/spec_name.h"

// One folder per build, beside the other builds of the same product:
// "{CACHE_DIR}\{COMPANY}\{PRODUCT}\onefile_{VERSION}_{FINGERPRINT}".
extern const wchar16 cache_spec[];
// The placeholder the cache spec begins with.
extern const wchar16 cache_root_placeholder[];

// The stable folder (the packer's --stable-folder), the same for every build
// of the product: "{CACHE_DIR}\{COMPANY}\{PRODUCT}\onefile_app". Beside it,
// while one version takes another's place, the old one moved aside: the
// folder's name and stable_aside_suffix. Neither is a name the sweep takes for
// one of its own (cache_name_is_ours): only a start holding the stable folder's
// lock alone moves or removes them (unpack/cache/stable_folder.h).
extern const wchar16 stable_spec[];
extern const wchar16 stable_aside_suffix[];

// Beside each folder of ours lies its lock file, the folder's name and
// run_lock_suffix. Every process that runs from the folder (or writes it) holds
// the lock file open without delete sharing; a folder is removed only by whoever
// can open its lock file with no sharing at all.

// Name of the completion record at the top of a cache folder. The payload may
// not carry a file of that name at its top.
extern const wchar16 cache_record_name[];

// True when name (one component) is one of the names a cache-mode launcher
// makes in a product folder: "onefile_<version>_<16 hex digits>" (a folder),
// optionally followed by ".<process id>_<start time>" (a staging folder),
// either optionally followed by the lock suffix (*is_lock then true). The
// version is digits and dots. Anything else there is left alone.
bool cache_name_is_ours(const wchar16* name, bool* is_lock);

// Completion record, little-endian:
//   "KXCR" | u32 version 1 | 32-byte payload fingerprint
//   per entry: u16 name units n (1..1023) | n UTF-16LE units | u64 size
//   u16 0 | u64 entry count | u64 FNV-1a-64 of every byte before this field
// The first entry is the main library.
const uint64_t cache_record_header_size = 4 + 4 + payload_fingerprint_size;
const uint64_t cache_record_end_size = 2 + 8 + 8;
const uint64_t cache_record_entry_max_size = 2 + 2 * entry_name_max_units + 8;
// A record longer than this is not read back: far beyond any real application
// (69 files take about 3 KB), and it bounds what a planted record can cost.
const uint64_t cache_record_max_size = 64ull << 20;

const uint64_t cache_record_hash_start = 0xcbf29ce484222325ull;
uint64_t cache_record_hash(uint64_t hash, const unsigned char* bytes, uint64_t count);

// Writers of the three parts; each returns the number of bytes written to out,
// which has room for the part's largest size.
uint64_t cache_record_put_header(unsigned char* out, const unsigned char* fingerprint);
uint64_t cache_record_put_entry(unsigned char* out, const wchar16* name, uint64_t size);
// The end mark and the count; the hash (8 bytes) follows, over all before it.
uint64_t cache_record_put_end(unsigned char* out, uint64_t entry_count);
void cache_record_put_hash(unsigned char* out, uint64_t hash);

struct cache_record_cursor {
  const unsigned char* bytes;
  uint64_t size;
  uint64_t position;
};

// True when bytes hold one whole record of this fingerprint, with at least one
// entry, every name a relative path that stays inside the folder, and the
// count and hash right; the cursor then stands on the first entry.
bool cache_record_check(const unsigned char* bytes, uint64_t size, const unsigned char* fingerprint,
                        cache_record_cursor* cursor);

// The next entry of a checked record into name (capacity entry_name_capacity)
// and *size; false after the last.
bool cache_record_next(cache_record_cursor* cursor, wchar16* name, uint64_t* size);
