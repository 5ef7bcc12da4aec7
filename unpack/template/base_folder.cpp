// The chosen base folder made ready; see base_folder.h.
#include "unpack/template/base_folder.h"

#include <windows.h>
#include <stdlib.h>

#include "base/bounded.h"
#include "base/process_identity.h"
#include "base/report/report.h"
#include "base/startup.h"
#include "base/system/environment.h"
#include "base/system/final_path.h"
#include "base/trace/trace.h"
#include "payload/format.h"
#include "unpack/target_spec.h"
#include "unpack/template/folder_template_words.h"
#include "unpack/write/folders.h"

// Two steps, so that the name is expanded before the literal is widened.
#define KAPRIX_WIDEN(text) W16(text)

// A line names a template or a folder (at most folder_base_max_units each), a
// problem in words and the way out.
static const size_t line_capacity = 4096;

// Base, company and product folders, held for the whole run.
static HANDLE held_folders[3];
static size_t held_count = 0;

static const char* folder_noun(folder_template_kind kind) {
  return kind == folder_template_cache ? "cache" : "unpack";
}

// "Error, [<verb> ]unpack folder '<folder>'<after>; choose another folder
// with ...", and the system's error when code is not 0.
[[noreturn]] static void exit_with_folder_line(folder_template_kind kind, const char* verb,
                                               const wchar16* folder, const char* after,
                                               unsigned long code) {
  wchar16 line[line_capacity] = {0};
  append_narrow_bounded(line, "Error, ", line_capacity);
  if (verb[0] != 0) {
    append_narrow_bounded(line, verb, line_capacity);
    append_narrow_bounded(line, " ", line_capacity);
  }
  append_narrow_bounded(line, folder_noun(kind), line_capacity);
  append_narrow_bounded(line, " folder '", line_capacity);
  append_wide_bounded(line, folder, line_capacity);
  append_narrow_bounded(line, "'", line_capacity);
  append_narrow_bounded(line, after, line_capacity);
  append_folder_way_out(line, line_capacity, kind);
  exit_with_line(line, code);
}

// The packed executable's folder in its final form, so that every process of
// a run (a copy its program starts by another name too) expands alike.
static void read_executable_folder(wchar16* folder, size_t capacity) {
  read_module_path(folder, capacity);
  canonicalize_path(folder, capacity);
  wchar16* last_backslash = wcsrchr(folder, L'\\');
  if (last_backslash != nullptr) {
    *last_backslash = 0;
  }
}

bool expand_base_folder(folder_template_kind kind, wchar16* base) {
  wchar16* from_variable = read_environment_variable(folder_template_variable(kind));
  const wchar16* text = from_variable;
  if (text == nullptr) {
    text = kind == folder_template_cache ? cache_dir_template : unpack_dir_template;
  }
  if (text == nullptr) {
    return false;
  }
  // Asked only when it is used: the final path costs an open of the image.
  wchar16 executable_folder[4097] = {0};
  if (wcsstr(text, KAPRIX_WIDEN(KAPRIX_EXE_DIR_PLACEHOLDER)) != nullptr) {
    read_executable_folder(executable_folder, 4097);
  }
  wchar16* environment = GetEnvironmentStringsW();
  wchar16 expansion[folder_base_capacity];
  folder_template_problem problem =
      expand_folder_template(expansion, text, executable_folder, environment);
  if (environment != nullptr) {
    FreeEnvironmentStringsW(environment);
  }
  if (problem.fault != folder_template_sound) {
    wchar16 line[line_capacity] = {0};
    append_narrow_bounded(line, "Error, ", line_capacity);
    append_narrow_bounded(line, folder_noun(kind), line_capacity);
    append_narrow_bounded(line, " folder template '", line_capacity);
    append_wide_bounded(line, text, line_capacity);
    append_narrow_bounded(line, "'", line_capacity);
    if (from_variable != nullptr) {
      append_narrow_bounded(line, " from ", line_capacity);
      append_narrow_bounded(line, folder_template_variable(kind), line_capacity);
    }
    append_narrow_bounded(line, " ", line_capacity);
    append_folder_template_problem(line, line_capacity, problem, text, expansion);
    append_folder_way_out(line, line_capacity, kind);
    exit_with_line(line, 0);
  }
  // "." and ".." resolved ({EXE_DIR}\..\data), with a backslash behind so that
  // a drive root stays the root; the backslash goes again afterwards.
  wchar16 with_backslash[folder_base_capacity + 1];
  copy_wide_bounded(with_backslash, expansion, folder_base_capacity);
  append_unit_bounded(with_backslash, L'\\', folder_base_capacity + 1);
  DWORD length = GetFullPathNameW(with_backslash, folder_base_capacity, base, nullptr);
  if (length == 0 || length >= folder_base_capacity) {
    copy_wide_bounded(base, expansion, folder_base_capacity);
  } else {
    while (length > 0 && base[length - 1] == L'\\') {
      base[--length] = 0;
    }
  }
  TRACE("folder", "%s folder %ls, from %s '%ls'", folder_noun(kind), base,
        from_variable != nullptr ? folder_template_variable(kind) : "the packed template", text);
  free(from_variable);
  return true;
}

// Opens folder as itself, never through a link; a drive root by its root.
static HANDLE open_folder_itself(const wchar16* folder) {
  // The base, or the company's and product's folders below it.
  const size_t capacity = folder_base_capacity + 2 * settings_text_capacity;
  wchar16 path[capacity];
  copy_wide_bounded(path, folder, capacity);
  if (path[0] != 0 && path[1] == L':' && path[2] == 0) {
    append_unit_bounded(path, L'\\', capacity);
  }
  // Listing access and no delete sharing: while this handle is open the
  // folder cannot be renamed or deleted (a handle with attribute access alone
  // would take no part in the sharing checks).
  return CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

void hold_base_folder(folder_template_kind kind, const wchar16* folder) {
  HANDLE handle = open_folder_itself(folder);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      exit_with_folder_line(kind, "couldn't use", folder, "", error);
    }
    // The folders above first; the folder itself by name, so that a link
    // planted meanwhile makes the creation fail instead of being followed.
    ensure_parent_directories(folder);
    if (!CreateDirectoryW(folder, nullptr)) {
      error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS) {
        exit_with_folder_line(kind, "couldn't create", folder, "", error);
      }
    } else {
      TRACE("folder", "made %ls, with the access list of the folder above", folder);
    }
    handle = open_folder_itself(folder);
    if (handle == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      exit_with_folder_line(kind, "couldn't use", folder, "", error);
    }
  }
  BY_HANDLE_FILE_INFORMATION information;
  DWORD attributes = GetFileAttributesW(folder);
  if (!GetFileInformationByHandle(handle, &information)) {
    DWORD error = GetLastError();
    exit_with_folder_line(kind, "couldn't use", folder, "", error);
  }
  // Asked of the handle and of the name: a system that opened a link's target
  // despite the flag still names the link a reparse point by its name.
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    exit_with_folder_line(kind, "", folder,
                          " is a link (a symbolic link, junction or mount point), which is never "
                          "followed",
                          0);
  }
  if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    exit_with_folder_line(kind, "", folder, " is not a folder", 0);
  }
  remember_made_directory(folder);
  if (held_count < sizeof held_folders / sizeof held_folders[0]) {
    held_folders[held_count++] = handle;
  } else {
    CloseHandle(handle);
  }
}

bool expand_run_folder(bool parent) {
  wchar16 base[folder_base_capacity];
  if (!expand_base_folder(folder_template_unpack, base)) {
    return expand_target_spec(target_directory, target_spec, target_directory_capacity);
  }
  // The child finds the folder its parent made; only the parent makes it.
  if (parent) {
    hold_base_folder(folder_template_unpack, base);
  }
  copy_wide_bounded(target_directory, base, target_directory_capacity);
  size_t length = wide_length(base);
  return expand_target_spec(target_directory + length,
                            target_spec + wide_length(target_root_placeholder),
                            target_directory_capacity - length);
}
