// Folder creation for unpacked entries; see folders.h.
//
// The set of known folders is open addressing over a fixed table: the hash of
// the path picks a slot, the next slots follow. Paths are compared as the file
// system compares them (folded_names.h): "Data" is known once "data" is made. It
// is read under a shared lock; folders are made under the exclusive one, so that
// two threads never make the same folder at once (under Wine they could then end
// up with "data" and "DATA" side by side). A full table (far beyond any real
// application) only means that the system is asked again.
#include "unpack/write/folders.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "base/bounded.h"
#include "base/report/report.h"
#include "base/trace/trace.h"
#include "unpack/target_spec.h"
#include "unpack/write/folded_names.h"
#include "unpack/write/unpack_trace.h"

static const size_t known_capacity = 8192;    // a power of two
static const size_t known_fill_limit = 6144;  // three quarters: short probes
static wchar16* known_paths[known_capacity];  // _wcsdup copies; null: free slot
static unsigned long long known_hashes[known_capacity];
static size_t known_count = 0;
static SRWLOCK known_lock = SRWLOCK_INIT;

static const wchar16 home_template[] = L"{HOME}";
static const size_t home_capacity = 4096;
static wchar16 home_directory[home_capacity];

static unsigned long long path_hash(const wchar16* path) {
  return folded_hash(path);
}

// Called with the lock held, shared or exclusive.
static bool known_locked(const wchar16* path, unsigned long long hash) {
  for (size_t slot = hash & (known_capacity - 1); known_paths[slot] != nullptr;
       slot = (slot + 1) & (known_capacity - 1)) {
    if (known_hashes[slot] == hash && folded_equal(known_paths[slot], path)) {
      return true;
    }
  }
  return false;
}

static bool is_known(const wchar16* path, unsigned long long hash) {
  AcquireSRWLockShared(&known_lock);
  bool found = known_locked(path, hash);
  ReleaseSRWLockShared(&known_lock);
  return found;
}

// Called with the lock held exclusively.
static void add_known(const wchar16* path, unsigned long long hash) {
  if (known_count >= known_fill_limit) {
    return;  // still true for the caller; the system is simply asked again next time
  }
  if (known_locked(path, hash)) {
    return;  // known already (as this path, or in other letter case)
  }
  size_t slot = hash & (known_capacity - 1);
  while (known_paths[slot] != nullptr) {
    slot = (slot + 1) & (known_capacity - 1);
  }
  wchar16* copy = _wcsdup(path);
  if (copy == nullptr) {
    return;  // likewise: only a system call more next time
  }
  known_paths[slot] = copy;
  known_hashes[slot] = hash;
  known_count++;
}

void remember_made_directory(const wchar16* path) {
  AcquireSRWLockExclusive(&known_lock);
  add_known(path, path_hash(path));
  ReleaseSRWLockExclusive(&known_lock);
}

void forget_made_directories() {
  AcquireSRWLockExclusive(&known_lock);
  for (size_t slot = 0; slot < known_capacity; slot++) {
    free(known_paths[slot]);
    known_paths[slot] = nullptr;
  }
  known_count = 0;
  if (target_directory[0] != 0) {
    add_known(target_directory, path_hash(target_directory));
  }
  ReleaseSRWLockExclusive(&known_lock);
}

// The profile folder, which counts as known: looked up only when a walk first
// needs it, because the lookup loads the shell, and a run whose temporary folder
// exists never needs it.
static bool is_home_directory(const wchar16* path) {
  AcquireSRWLockExclusive(&known_lock);
  if (home_directory[0] == 0) {
    if (!expand_target_spec(home_directory, home_template, home_capacity)) {
      exit_with_spec_error(home_template);
    }
    add_known(home_directory, path_hash(home_directory));
  }
  bool home = wcscmp(path, home_directory) == 0;
  ReleaseSRWLockExclusive(&known_lock);
  return home;
}

// True when the directory exists afterwards (made now, found, or known).
static bool ensure_directory(const wchar16* path) {
  unsigned long long hash = path_hash(path);
  if (is_known(path, hash)) {
    return true;
  }
  // The target directory is made only by create_target_directory, new and private;
  // if that did not happen, it must not come into being here with the temporary
  // folder's access rights. Its files then fail to open, which is reported.
  if (wcscmp(path, target_directory) == 0) {
    return false;
  }
  // A bare drive (C:) always exists and is not worth a set entry.
  if (path[0] != 0 && path[1] == L':' && path[2] == 0) {
    return true;
  }
  AcquireSRWLockExclusive(&known_lock);
  bool known = known_locked(path, hash);
  bool created = !known && CreateDirectoryW(path, nullptr) != 0;
  bool made = known || created || GetLastError() == ERROR_ALREADY_EXISTS;
  // The error of a failed creation is the caller's to see.
  DWORD error = GetLastError();
  if (made) {
    add_known(path, hash);
  }
  ReleaseSRWLockExclusive(&known_lock);
  if (created && trace_enabled) {
    unpack_trace_folder(path);
  }
  if (made) {
    return true;
  }
  SetLastError(error);
  // The walk goes upwards from here. Inside the target directory it ends at the
  // target directory at the latest, known since this process made it new. Above
  // it, it ends at the profile folder.
  size_t target_length = wide_length(target_directory);
  if (target_length > 0 && wcsncmp(path, target_directory, target_length) == 0 &&
      path[target_length] == L'\\') {
    return false;
  }
  return is_home_directory(path);
}

// Position of the separator that ends the folder part of the first length units
// of path, or 0 when there is none; the first unit is not examined (a name never
// begins with a separator).
static size_t folder_end(const wchar16* path, size_t length) {
  while (length > 1 && path[length - 1] != L'\\') {
    length--;
  }
  return length > 1 ? length - 1 : 0;
}

// Makes every missing directory above the file; true when its directory exists.
// The nearest ancestor is tried first; the walk goes upwards only while creation
// fails, then makes the missing folders top-down. A loop over one buffer: a name
// of one-letter folders is 511 levels deep, too deep for a call per level.
bool ensure_parent_directories(const wchar16* path) {
  wchar16 parent[4096];
  copy_wide_bounded(parent, path, 4096);
  size_t parent_end = folder_end(parent, wide_length(parent));
  if (parent_end == 0) {
    return true;
  }
  parent[parent_end] = 0;
  if (ensure_directory(parent)) {
    return true;
  }
  // Upwards: each level is cut off at its separator (the zero marks where to put
  // it back) until a folder exists or can be made. Each level drops a component,
  // so this ends, at the latest at a bare drive or the profile folder.
  size_t end = parent_end;
  bool made = false;
  for (;;) {
    size_t above = folder_end(parent, end);
    if (above == 0) {
      // Nothing above this level to make first: it is asked once more.
      made = ensure_directory(parent);
      break;
    }
    parent[above] = 0;
    end = above;
    if (ensure_directory(parent)) {
      break;
    }
  }
  // Downwards: put each separator back and make that level.
  while (end < parent_end) {
    parent[end] = L'\\';
    end += 1 + wide_length(parent + end + 1);
    made = ensure_directory(parent);
  }
  return made;
}
