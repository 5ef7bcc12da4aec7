// The cache folder: where a cache-mode launcher keeps its unpacked application
// between runs, one folder per build under the user's local application data.
//
// A run finds the folder valid (its completion record names this payload's
// fingerprint and every listed file is there with its size) and uses it as it
// is; otherwise it unpacks into a private staging folder beside it, finishes
// and flushes the record, and renames the staging folder into place. Of many
// first starts at once exactly one rename wins; the others use the winner's
// folder. A folder without a valid record is never used: it is replaced.
//
// Every process that runs from a folder holds that folder's lock file open
// without delete sharing; folders are removed (invalid ones, old builds,
// forsaken staging folders) only by whoever can open the lock file with no
// sharing at all, and the walk that removes them never follows a link.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "base/wide.h"
#include "unpack/target_spec.h"

// This build's folder, expanded from cache_spec.
extern wchar16 cache_folder[target_directory_capacity];

// Readies the folder to run from, cache_folder expanded and the fingerprint
// known. On return target_directory names it (the cache folder, or the staging
// folder when the cache folder was invalid and in use), main_library_path the
// main library in it, and this process holds its lock, inheritable by the
// processes the application starts with handle inheritance. Unpacks the
// payload (its resource bytes, magic checked) when needed. Reports failures
// with exit code 2.
void prepare_cache_folder(const unsigned char* payload, uint64_t payload_size);

// True when folder is a folder (not a link) owned by this user (or by the
// owner this process gives new objects, the Administrators group or the
// system), holding a complete record of this payload's fingerprint and every
// file the record lists, with the listed size, as a plain file. Then
// main_library (capacity main_library_path_capacity) holds the first entry's
// path. Contents are not read: a repeat start stays as fast as an unpacked one.
bool cache_folder_is_valid(const wchar16* folder, wchar16* main_library);

// cache_folder_is_valid, and every listed file's data written through to the
// disk: for a folder about to replace another (unpack/cache/stable_folder.h).
bool flush_cache_folder(const wchar16* folder);

// A repeat start's fast way in: the folder at the cache spec with the
// variable LOCALAPPDATA in place of {CACHE_DIR}. The shell's answer for
// {CACHE_DIR} is the same folder (the system sets the variable from it), but
// asking the shell loads it and the window manager it brings, which under Wine
// costs more than the rest of a repeat start. Used only when that folder is
// valid (and so its owner trusted); true then, with everything as after
// prepare_cache_folder. False, and nothing held, otherwise: the caller then
// expands the cache spec and prepares the folder there.
bool use_cache_folder_at_hint();

// A repeat start's way in wherever cache_folder was expanded (at the
// variable's place, or below a chosen base): the folder as it stands, when it
// is there and valid, with the sweep only when the product folder changed
// since the last one (decide_repeat_sweep). False, and nothing held, when it
// is not; the caller then prepares the folder.
bool use_valid_cache_folder();

// The same with spec (one that begins with {CACHE_DIR}) into folder, capacity
// target_directory_capacity: its expansion with the variable LOCALAPPDATA in
// place of {CACHE_DIR}. False when the variable is no drive path or share, or
// the expansion does not fit. Nothing is looked at or made there.
bool expand_at_local_app_data_variable(wchar16* folder, const wchar16* spec);

// The run goes on from folder, holding lock (shared, on that folder), which
// becomes the one the sweep stamps and is made inheritable; main_library is the
// main library's path in folder.
void run_from_cache_folder(const wchar16* folder, const wchar16* main_library, HANDLE lock);

// A repeat start found its folder valid at first look: sweeps only when the
// product folder changed since the last sweep (see product_changed_since_sweep).
void decide_repeat_sweep();

// The product's folder above folder, where the lock files lie, made on a first
// start ever; a folder that cannot be made is reported with exit code 2.
void ensure_product_folder(const wchar16* folder);

// Removes, on a thread of its own and within a time budget, what this start
// left behind (a staging folder that lost the race) and every folder of ours
// beside the cache folder that no process uses: old versions, other builds,
// staging folders of runs that ended. Never on the way to run_code. A repeat
// start leaves it out while nothing has appeared beside the folder since a
// sweep last found nothing left to remove.
void start_cache_sweep();

// From now on every report (an error before or while unpacking) starts the
// sweep if it has not run yet and waits for it as finish_cache_sweep does:
// failed first starts do not leave one staging folder each. Not for a copy
// started by the application, which leaves sweeping to the first instance.
void sweep_cache_on_errors();

// Waits a bounded time for the sweep to end, so that a short run still
// finishes its removals; what is cut off is done by a later start.
void finish_cache_sweep();
