// The lock file of a folder in use; see run_lock.h.
//
// Why sharing modes do the work: the system refuses an open whose access the
// existing handles do not share, and one whose sharing does not admit their
// access. Holders read and share reading and writing: any number of them can
// hold the lock together. A remover asks for delete access and shares nothing:
// it gets the file only when no handle is open on it, and while it has it no
// holder gets in. (Handles without read, write or delete access take no part in
// these checks, which is why holders ask for reading.)
#include "unpack/run_lock.h"

#include "base/bounded.h"

void form_run_lock_path(wchar16* lock_path, const wchar16* folder, size_t capacity) {
  copy_wide_bounded(lock_path, folder, capacity);
  append_wide_bounded(lock_path, run_lock_suffix, capacity);
}

HANDLE hold_run_lock(const wchar16* lock_path, bool sole_holder) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  DWORD access = GENERIC_READ | (sole_holder ? DELETE : 0);
  return CreateFileW(lock_path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                     sole_holder ? CREATE_NEW : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE claim_run_lock(const wchar16* lock_path) {
  return CreateFileW(lock_path, GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

void release_run_lock(HANDLE lock, bool delete_file) {
  if (delete_file) {
    // Marked through the handle itself, so no other process can claim the file
    // between a close and a delete by name.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(lock, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(lock);
}
