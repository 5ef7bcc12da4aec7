// The link-safe tree removal; see remove_tree.h.
//
// The walk is a loop over one path buffer and a stack of open directory
// listings, never a recursion: an application may leave folders nested as
// deep as a path allows (16,383 levels of one-letter names in 32,767 units).
// Every path carries the \\?\ prefix, so neither MAX_PATH nor the system's
// rewriting of trailing dots and blanks applies.
//
// How an entry is removed: it is opened itself (FILE_FLAG_OPEN_REPARSE_POINT:
// a link is opened as the link, not as its target), the system is asked for
// the name of what that handle opened, and only when that is the entry the walk
// meant is it marked for deletion through the same handle. Under Wine a unix
// symbolic link to a file carries no reparse attribute at all, opens as its
// target, and DeleteFileW on it deletes the target and leaves the link; the
// name (the target's) is what gives it away.
//
// The names compared are those within the volume (FileNameInfo), measured from
// the folder above the root: GetFinalPathNameByHandleW would also give the
// volume, but Wine answers it with ERROR_MORE_DATA once a path is longer than
// about MAX_PATH, and on Windows a root below a volume mounted in a folder would
// not match its own drive-letter path. A link leading to another volume at the
// very same path within it would pass; nothing lives there but a copy of the
// root's own path.
#include "unpack/remove_tree.h"

#include <windows.h>

// The longest path the system accepts with the \\?\ prefix, and its zero.
static const size_t walk_path_capacity = 32768;
// Each level adds a backslash and at least one unit.
static const size_t walk_depth_capacity = walk_path_capacity / 2;

// FileDispositionInfoEx (Windows 10 1607 on); the headers declare it only for
// builds that require that version.
static const FILE_INFO_BY_HANDLE_CLASS file_disposition_info_ex =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

static SRWLOCK walk_lock = SRWLOCK_INIT;
static wchar16 walk_path[walk_path_capacity];
static HANDLE open_listings[walk_depth_capacity];
// A name within its volume, as the system reports it for a handle.
static union {
  FILE_NAME_INFO info;
  unsigned char bytes[sizeof(FILE_NAME_INFO) + walk_path_capacity * sizeof(wchar16)];
} opened_name;
// Set for each walk: the name within its volume of the folder above the root
// (without a trailing separator), and where in walk_path the separator in front
// of the root's own name stands.
static wchar16 parent_name[walk_path_capacity];
static size_t parent_name_length = 0;
static size_t walk_root_start = 0;

static bool past(unsigned long long deadline) {
  return deadline != 0 && GetTickCount64() >= deadline;
}

static void keep(tree_removal* result, DWORD error, bool resolves_elsewhere) {
  result->kept++;
  if (resolves_elsewhere) {
    result->kept_links++;
  }
  if (result->first_error == 0) {
    result->first_error = error != 0 ? error : ERROR_GEN_FAILURE;
  }
}

// Appends a backslash and name to walk_path; false (nothing appended) when the
// result would not fit.
static bool append_component(size_t* length, const wchar16* name) {
  size_t name_length = wide_length(name);
  if (*length + 1 + name_length + 1 > walk_path_capacity) {
    return false;
  }
  walk_path[*length] = L'\\';
  for (size_t i = 0; i <= name_length; i++) {
    walk_path[*length + 1 + i] = name[i];
  }
  *length += 1 + name_length;
  return true;
}

static void cut_last_component(size_t* length) {
  while (*length > 0 && walk_path[*length - 1] != L'\\') {
    (*length)--;
  }
  if (*length > 0) {
    (*length)--;
  }
  walk_path[*length] = 0;
}

// End of the component that starts at from, without its trailing dots and blanks.
static size_t component_end(const wchar16* path, size_t from, size_t length, size_t* next) {
  size_t end = from;
  while (end < length && path[end] != L'\\') {
    end++;
  }
  *next = end;
  while (end > from && (path[end - 1] == L'.' || path[end - 1] == L' ')) {
    end--;
  }
  return end;
}

// Compares text (count units) with walk_path from walk_root_start to length: the
// root's own name exactly (letter case aside), the names below it without
// trailing dots and blanks. Wine's name queries drop those ("x." comes back as
// "x"); any such match still lies inside the root.
static bool same_below_parent(const wchar16* text, size_t count, size_t length) {
  size_t i = 0;
  size_t j = walk_root_start;
  bool root_component = true;
  while (i < count || j < length) {
    if (i >= count || j >= length || text[i] != L'\\' || walk_path[j] != L'\\') {
      return false;
    }
    size_t next_i = 0;
    size_t next_j = 0;
    size_t end_i = component_end(text, i + 1, count, &next_i);
    size_t end_j = component_end(walk_path, j + 1, length, &next_j);
    if (root_component) {
      end_i = next_i;
      end_j = next_j;
      root_component = false;
    }
    size_t count_i = end_i - i - 1;
    size_t count_j = end_j - j - 1;
    if (count_i != count_j ||
        (count_i > 0 &&
         CompareStringOrdinal(text + i + 1, static_cast<int>(count_i), walk_path + j + 1,
                              static_cast<int>(count_j), TRUE) != CSTR_EQUAL)) {
      return false;
    }
    i = next_i;
    j = next_j;
  }
  return true;
}

// True when the object behind handle is the entry at walk_path (length units)
// and not something a link leads to.
static bool opened_the_entry(HANDLE handle, size_t length) {
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, &opened_name, sizeof opened_name)) {
    return false;
  }
  const wchar16* name = opened_name.info.FileName;
  size_t count = opened_name.info.FileNameLength / sizeof(wchar16);
  return count >= parent_name_length &&
         CompareStringOrdinal(name, static_cast<int>(parent_name_length), parent_name,
                              static_cast<int>(parent_name_length), TRUE) == CSTR_EQUAL &&
         same_below_parent(name + parent_name_length, count - parent_name_length, length);
}

// Marks the open entry for deletion (it goes when the handle is closed). A
// read-only entry is removed as well, as the shell's delete removes it.
static bool mark_for_deletion(HANDLE handle) {
  // Removes the name at once even while another program holds the file with
  // delete sharing, and ignores the read-only attribute (Windows 10 1809 on;
  // older systems and Wine refuse it and take the plain form).
  FILE_DISPOSITION_INFO_EX extended = {FILE_DISPOSITION_FLAG_DELETE |
                                       FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                       FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  if (SetFileInformationByHandle(handle, file_disposition_info_ex, &extended, sizeof extended)) {
    return true;
  }
  FILE_DISPOSITION_INFO plain = {TRUE};
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) {
    return true;
  }
  DWORD error = GetLastError();
  FILE_BASIC_INFO basic;
  if (error != ERROR_ACCESS_DENIED ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(error);
    return false;
  }
  // Zero times leave the times as they are.
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (basic.FileAttributes == 0) {
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  return SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain) != 0;
}

// Removes the entry at walk_path (a file, a link, or a folder already emptied).
// attributes are the listing's; true when it is gone.
static bool remove_entry(size_t length, DWORD attributes, tree_removal* result) {
  HANDLE handle =
      CreateFileW(walk_path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return true;  // gone meanwhile
    }
    keep(result, error, false);
    return false;
  }
  if (!opened_the_entry(handle, length)) {
    CloseHandle(handle);
    keep(result, ERROR_CANT_RESOLVE_FILENAME, true);
    return false;
  }
  bool marked = mark_for_deletion(handle);
  DWORD error = GetLastError();
  CloseHandle(handle);
  if (!marked) {
    keep(result, error, false);
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    result->links++;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    result->folders++;
  } else {
    result->files++;
  }
  return true;
}

static bool is_dot_entry(const wchar16* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

static bool enter_folder(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens the listing of the folder at walk_path and pushes it; entry receives its
// first entry. False when the folder cannot be listed.
static bool open_listing(size_t length, size_t depth, WIN32_FIND_DATAW* entry) {
  if (depth >= walk_depth_capacity || length + 3 > walk_path_capacity) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  walk_path[length] = L'\\';
  walk_path[length + 1] = L'*';
  walk_path[length + 2] = 0;
  HANDLE listing = FindFirstFileExW(walk_path, FindExInfoBasic, entry, FindExSearchNameMatch,
                                    nullptr, FIND_FIRST_EX_LARGE_FETCH);
  DWORD error = GetLastError();
  walk_path[length] = 0;
  if (listing == INVALID_HANDLE_VALUE) {
    SetLastError(error);
    return false;
  }
  open_listings[depth] = listing;
  return true;
}

// Empties and removes the folder at walk_path (the root of the walk).
static void remove_folder_tree(size_t length, DWORD root_attributes, tree_removal* result,
                               unsigned long long deadline) {
  size_t depth = 0;
  WIN32_FIND_DATAW entry;
  if (!open_listing(length, depth, &entry)) {
    // Nothing can be listed; an empty folder still goes.
    remove_entry(length, root_attributes, result);
    return;
  }
  depth = 1;
  bool have_entry = true;
  while (depth > 0) {
    if (past(deadline)) {
      result->out_of_time = true;
      while (depth > 0) {
        FindClose(open_listings[--depth]);
      }
      return;
    }
    if (!have_entry) {
      // This folder's listing is done: remove the folder, go back to its parent.
      FindClose(open_listings[--depth]);
      remove_entry(length, FILE_ATTRIBUTE_DIRECTORY, result);
      if (depth == 0) {
        return;
      }
      cut_last_component(&length);
      have_entry = FindNextFileW(open_listings[depth - 1], &entry) != 0;
      continue;
    }
    if (is_dot_entry(entry.cFileName)) {
      have_entry = FindNextFileW(open_listings[depth - 1], &entry) != 0;
      continue;
    }
    size_t parent_length = length;
    if (!append_component(&length, entry.cFileName)) {
      keep(result, ERROR_FILENAME_EXCED_RANGE, false);
      have_entry = FindNextFileW(open_listings[depth - 1], &entry) != 0;
      continue;
    }
    if (enter_folder(entry)) {
      if (open_listing(length, depth, &entry)) {
        depth++;
        continue;
      }
      remove_entry(length, FILE_ATTRIBUTE_DIRECTORY, result);
    } else {
      remove_entry(length, entry.dwFileAttributes, result);
    }
    length = parent_length;
    walk_path[length] = 0;
    have_entry = FindNextFileW(open_listings[depth - 1], &entry) != 0;
  }
}

// Appends source to walk_path at *length; false when it does not fit.
static bool append_text(size_t* length, const wchar16* source, size_t source_length) {
  if (*length + source_length + 1 > walk_path_capacity) {
    return false;
  }
  for (size_t i = 0; i < source_length; i++) {
    walk_path[*length + i] = source[i];
  }
  *length += source_length;
  walk_path[*length] = 0;
  return true;
}

// The path in its \\?\ form (a drive path gets "\\?\", a share "\\?\UNC\"; a path
// that already has a \\?\ or \\.\ prefix stays as it is), left in walk_path.
static bool prefixed_full_path(const wchar16* path, size_t* length) {
  // The system's own reading of the path: relative parts, "/" and "..".
  // Length rule: the length without the zero when it fits, else the size needed.
  DWORD full_length = GetFullPathNameW(path, walk_path_capacity, parent_name, nullptr);
  if (full_length == 0 || full_length >= walk_path_capacity) {
    return false;
  }
  *length = 0;
  walk_path[0] = 0;
  const wchar16* rest = parent_name;
  if (parent_name[0] == L'\\' && parent_name[1] == L'\\') {
    if ((parent_name[2] == L'?' || parent_name[2] == L'.') && parent_name[3] == L'\\') {
      // Already in the system's own form.
    } else {
      if (!append_text(length, L"\\\\?\\UNC", 7)) {
        return false;
      }
      rest = parent_name + 1;
    }
  } else if (!append_text(length, L"\\\\?\\", 4)) {
    return false;
  }
  return append_text(length, rest, wide_length(rest));
}

// Leaves in walk_path the root's path as the walk compares it: the final path of
// the folder above it and the root's name as that folder lists it. entry gets
// the root's listing entry. False with the system's error when the root is not
// there (or there is no folder above it to resolve against).
static bool resolve_root(const wchar16* path, size_t* length, WIN32_FIND_DATAW* entry) {
  if (!prefixed_full_path(path, length)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  while (*length > 0 && walk_path[*length - 1] == L'\\') {
    walk_path[--(*length)] = 0;
  }
  // The root's own name: no wildcard, or the listing below would match others.
  size_t name_start = *length;
  while (name_start > 0 && walk_path[name_start - 1] != L'\\') {
    name_start--;
  }
  for (size_t i = name_start; i < *length; i++) {
    wchar16 unit = walk_path[i];
    if (unit == L'*' || unit == L'?' || unit == L'<' || unit == L'>' || unit == L'"') {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
  }
  // A drive itself ("\\?\C:", the name right behind the prefix) has no folder above.
  if (name_start <= 4) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  HANDLE listing =
      FindFirstFileExW(walk_path, FindExInfoBasic, entry, FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) {
    return false;
  }
  FindClose(listing);
  // The folder above, without the separator; a drive's root keeps it ("\\?\C:\"),
  // since "\\?\C:" names the volume, not its root folder.
  size_t parent_end = name_start - 1;
  if (walk_path[parent_end - 1] == L':') {
    parent_end++;
  }
  wchar16 saved = walk_path[parent_end];
  walk_path[parent_end] = 0;
  HANDLE parent = CreateFileW(walk_path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  walk_path[parent_end] = saved;
  if (parent == INVALID_HANDLE_VALUE) {
    return false;
  }
  bool named = GetFileInformationByHandleEx(parent, FileNameInfo, &opened_name, sizeof opened_name);
  DWORD error = GetLastError();
  CloseHandle(parent);
  if (!named) {
    SetLastError(error);
    return false;
  }
  parent_name_length = opened_name.info.FileNameLength / sizeof(wchar16);
  for (size_t i = 0; i < parent_name_length; i++) {
    parent_name[i] = opened_name.info.FileName[i];
  }
  // A volume's root folder is "\": nothing of it is repeated in the names below.
  if (parent_name_length > 0 && parent_name[parent_name_length - 1] == L'\\') {
    parent_name_length--;
  }
  walk_root_start = name_start - 1;
  // The root in its listed spelling, which the names below are compared with.
  *length = walk_root_start;
  walk_path[*length] = 0;
  if (!append_component(length, entry->cFileName)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

void remove_tree(const wchar16* path, unsigned long long deadline, tree_removal* result) {
  *result = tree_removal();
  AcquireSRWLockExclusive(&walk_lock);
  size_t length = 0;
  WIN32_FIND_DATAW root;
  if (!resolve_root(path, &length, &root)) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      result->gone = true;
    } else {
      keep(result, error, false);
    }
  } else if (past(deadline)) {
    result->out_of_time = true;
  } else if (enter_folder(root)) {
    remove_folder_tree(length, root.dwFileAttributes, result, deadline);
    result->gone = !result->out_of_time && result->kept == 0;
  } else {
    result->gone = remove_entry(length, root.dwFileAttributes, result);
  }
  ReleaseSRWLockExclusive(&walk_lock);
}
