// The sweep of folders left behind; see sweep.h.
//
// One listing of the temporary folder, filtered by the system to names that
// begin like the target spec's and end in the lock suffix; each candidate is
// then checked exactly (the system's filter also matches short 8.3 names). A
// lock is claimed before its folder is touched and deleted only once the folder
// is gone, so a sweep stopped at any point (its time is up, its process is
// killed) leaves a claimable lock beside whatever it has not removed yet.
#include "exec/supervise/sweep.h"

#include <windows.h>

#include "base/bounded.h"
#include "base/report/report_end.h"
#include "base/trace/trace.h"
#include "unpack/remove_tree.h"
#include "unpack/run_lock.h"
#include "unpack/spec_name.h"
#include "unpack/target_spec.h"
#include "unpack/write/unpack.h"

static const size_t sweep_path_capacity = target_directory_lock_path_capacity;
static wchar16 sweep_pattern[sweep_path_capacity];
static wchar16 sweep_lock_path[sweep_path_capacity];
static wchar16 sweep_folder_path[sweep_path_capacity];

// The last component of the target spec ("onefile_{PID}_{TIME}").
static const wchar16* spec_last_component() {
  const wchar16* last = target_spec;
  for (const wchar16* at = target_spec; *at != 0; at++) {
    if (*at == L'\\') {
      last = at + 1;
    }
  }
  return last;
}

// True when name is "<a name the spec gives><lock suffix>"; *folder_length gets
// the length of the folder's name.
static bool names_a_run_lock(const wchar16* name, size_t* folder_length) {
  size_t length = wide_length(name);
  if (length <= run_lock_suffix_length ||
      CompareStringOrdinal(name + length - run_lock_suffix_length,
                           static_cast<int>(run_lock_suffix_length), run_lock_suffix,
                           static_cast<int>(run_lock_suffix_length), FALSE) != CSTR_EQUAL) {
    return false;
  }
  *folder_length = length - run_lock_suffix_length;
  return name_fits_spec_component(name, *folder_length, spec_last_component());
}

void sweep_stale_target_directories() {
  sweep_stale_target_directories_until(GetTickCount64() + sweep_time_limit_milliseconds);
}

static HANDLE sweep_thread = nullptr;

static DWORD WINAPI sweep_on_thread(void*) {
  // Low priority for processor and disk: the unpacking comes first.
  SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
  sweep_stale_target_directories();
  return 0;
}

void start_sweep_thread() {
  // remove_tree keeps its path in static buffers, so its stack needs are small.
  sweep_thread = CreateThread(nullptr, 256 * 1024, sweep_on_thread, nullptr,
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (sweep_thread == nullptr) {
    TRACE("sweep", "no thread (error %lu): left to a later run", GetLastError());
    return;
  }
  report_hook_before_exit = finish_sweep_thread;
}

void finish_sweep_thread() {
  if (sweep_thread == nullptr) {
    return;
  }
  // The sweep ends at its own deadline; the margin covers a removal under way
  // then, which stops at its next entry.
  WaitForSingleObject(sweep_thread, 2 * sweep_time_limit_milliseconds);
  CloseHandle(sweep_thread);
  sweep_thread = nullptr;
}

void sweep_stale_target_directories_until(unsigned long long deadline) {
  // The temporary folder: the target directory without its last component.
  size_t folder_length = wide_length(target_directory);
  while (folder_length > 0 && target_directory[folder_length - 1] != L'\\') {
    folder_length--;
  }
  if (folder_length == 0) {
    return;
  }
  copy_wide_bounded(sweep_pattern, target_directory, sweep_path_capacity);
  sweep_pattern[folder_length] = 0;
  size_t literal = spec_component_literal_prefix(spec_last_component());
  for (size_t i = 0; i < literal; i++) {
    append_unit_bounded(sweep_pattern, spec_last_component()[i], sweep_path_capacity);
  }
  append_wide_bounded(sweep_pattern, L"*", sweep_path_capacity);
  append_wide_bounded(sweep_pattern, run_lock_suffix, sweep_path_capacity);

  const wchar16* own_name = target_directory + folder_length;
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileExW(sweep_pattern, FindExInfoBasic, &entry, FindExSearchNameMatch,
                                    nullptr, FIND_FIRST_EX_LARGE_FETCH);
  TRACE("sweep", "looking for %ls%s", sweep_pattern,
        listing == INVALID_HANDLE_VALUE ? ": none there" : "");
  if (listing == INVALID_HANDLE_VALUE) {
    return;
  }
  unsigned candidates = 0;
  do {
    size_t name_length = 0;
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        !names_a_run_lock(entry.cFileName, &name_length)) {
      continue;
    }
    if (name_length == wide_length(own_name) &&
        CompareStringOrdinal(entry.cFileName, static_cast<int>(name_length), own_name,
                             static_cast<int>(name_length), TRUE) == CSTR_EQUAL) {
      TRACE("sweep", "%ls: this run's own name, left alone", entry.cFileName);
      continue;
    }
    if (++candidates > sweep_candidate_limit || GetTickCount64() >= deadline) {
      TRACE("sweep", "stopped at %ls: %s", entry.cFileName,
            candidates > sweep_candidate_limit ? "candidate limit" : "time is up");
      break;
    }
    sweep_lock_path[0] = 0;
    append_wide_bounded(sweep_lock_path, sweep_pattern, sweep_path_capacity);
    sweep_lock_path[folder_length] = 0;
    append_wide_bounded(sweep_lock_path, entry.cFileName, sweep_path_capacity);
    // A run that is alive holds its lock (and so does this one): the claim fails.
    HANDLE claim = claim_run_lock(sweep_lock_path);
    if (claim == INVALID_HANDLE_VALUE) {
      TRACE("sweep", "%ls: in use (error %lu), left", entry.cFileName, GetLastError());
      continue;
    }
    copy_wide_bounded(sweep_folder_path, sweep_lock_path, sweep_path_capacity);
    sweep_folder_path[folder_length + name_length] = 0;
    tree_removal removal;
    remove_tree(sweep_folder_path, deadline, &removal);
    TRACE("sweep", "%ls: removed %lu files, %lu folders, %lu links%s (error %lu, %lu kept)",
          entry.cFileName, removal.files, removal.folders, removal.links,
          removal.gone ? "; gone, lock deleted" : "; not all gone, lock kept", removal.first_error,
          removal.kept);
    release_run_lock(claim, removal.gone);
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  TRACE("sweep", "done");
}
