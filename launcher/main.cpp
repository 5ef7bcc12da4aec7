// Entry of the launcher and the run sequence of both roles.
//
// Parent instance: publish own id, expand the target directory (and from then on
// sweep folders earlier runs left, on a thread of its own), lock and unpack the
// payload into it, publish the executable's folder and the original first
// argument, start a second copy of this executable, watch for the end of the
// session, wait, clean up, pass the child's exit code on.
// Child instance: find the same target directory, read the first entry's name and
// hand control to the main library. Every stage either returns here or ends the
// process with a report.
//
// A launcher packaged in cache mode instead keeps the application unpacked in a
// checked folder of the user's local application data and runs it in its own
// process: nothing is deleted at the end, so there is nothing to supervise.
//
// When the application's entry is a program (.exe) rather than a main library,
// the parent starts the unpacked program itself as its child, with no second
// copy of the launcher in between; a copy of the executable started by that
// program (a child instance) starts the program again from the same folder and
// passes its exit code on; a cache-mode launcher starts the program from the
// cache folder and waits for it.
#include <windows.h>
#include <stdlib.h>

#include "base/bounded.h"
#include "base/process_end.h"
#include "base/process_identity.h"
#include "base/protocol.h"
#include "base/report/report.h"
#include "base/startup.h"
#include "base/system/environment.h"
#include "base/trace/stage_trace.h"
#include "base/trace/trace.h"
#include "exec/app_process.h"
#include "exec/command_line.h"
#include "exec/enter/enter.h"
#include "exec/supervise/session_end.h"
#include "exec/supervise/supervise.h"
#include "exec/supervise/sweep.h"
#include "launcher/progress/progress.h"
#include "launcher/role.h"
#include "launcher/ui.h"
#include "payload/format.h"
#include "payload/reader.h"
#include "payload/resources/fingerprint.h"
#include "payload/resources/resource.h"
#include "payload/resources/settings.h"
#include "unpack/cache/cache.h"
#include "unpack/cache/cache_base.h"
#include "unpack/cache/cache_format.h"
#include "unpack/cache/stable_folder.h"
#include "unpack/run_lock.h"
#include "unpack/target_spec.h"
#include "unpack/template/base_folder.h"
#include "unpack/write/unpack.h"

// Arguments reach the application exactly as written: the runtime must not expand
// "*.txt" into the names of files in the current folder.
extern "C" {
int _dowildcard = 0;
}

int argc = 0;
wchar16** argv = nullptr;

// The packer's sign that this image reads the settings record (payload/format.h).
// Nothing refers to it; `used` keeps it in the image.
__attribute__((section(".kxmark"), used)) extern const char launcher_image_mark[] =
    KAPRIX_LAUNCHER_MARK;

static const size_t executable_path_capacity = 4097;
static wchar16 executable_path[executable_path_capacity];
static wchar16 executable_directory[executable_path_capacity];

static void publish_own_process_id() {
  wchar16 wide_id[128];
  wide_id[0] = 0;
  append_process_id(wide_id, 128);
  set_environment_variable(KAPRIX_ONEFILE_PARENT, wide_id);
}

// KAPRIX_ONEFILE_DIRECTORY: the executable's folder, directories in their short
// form, no trailing backslash (a bare "C:" for an executable in a drive root).
// KAPRIX_ONEFILE_EXECUTABLE: the executable's full path in its long form, what
// an application names to start it again or to find it in an autostart entry,
// whatever form the user started it by.
static void publish_executable_directory() {
  if (!read_long_module_path(executable_path, executable_path_capacity)) {
    TRACE("start", "the long form of %ls is unknown (error %lu): published as it is",
          executable_path, GetLastError());
  }
  set_environment_variable(KAPRIX_ONEFILE_EXECUTABLE, executable_path);
  shorten_directory_part(executable_path, executable_path_capacity);
  copy_wide_bounded(executable_directory, executable_path, executable_path_capacity);
  wchar16* last_backslash = wcsrchr(executable_directory, L'\\');
  if (last_backslash != nullptr) {
    *last_backslash = 0;
  }
  set_environment_variable(KAPRIX_ONEFILE_DIRECTORY, executable_directory);
  set_environment_variable(KAPRIX_ORIGINAL_ARGV0, argc > 0 && argv[0] != nullptr ? argv[0] : L"");
}

// The process that runs the application, its command line built: a second copy
// of this executable for a main library, the unpacked program for a program.
static const wchar16* prepare_application_start() {
  if (launcher_entry == entry_kind_program) {
    if (main_library_path[0] == 0) {
      exit_with_message("Error, attached data holds no program.");
    }
    build_program_command_line(target_directory);
    child_working_folder = prepare_application_process(target_directory);
    return main_library_path;
  }
  ensure_relaunch_path();
  build_child_command_line();
  return relaunch_path;
}

// A program entry run from a folder this launcher does not clean up (the cache
// folder, or another run's folder in a copy started by its program): start it,
// wait, pass its exit code on.
static int run_program_and_wait(bool sweep_cache) {
  register_pass_through_console_handler();
  launch_child(prepare_application_start());
  progress_child_started();
  stage_mark("launched");
  if (sweep_cache) {
    start_cache_sweep();
  }
  unsigned long exit_code = wait_for_child();
  stage_mark("waited");
  if (sweep_cache) {
    finish_cache_sweep();
  }
  stage_report(false);
  return static_cast<int>(exit_code);
}

// A copy started by the program of a live run: the folder is in use by this copy
// too (the lock is held by every process of the run, but the program may have
// started this copy without handing its handles on).
static int run_program_copy() {
  form_run_lock_path(target_directory_lock_path, target_directory,
                     target_directory_lock_path_capacity);
  HANDLE lock = hold_run_lock(target_directory_lock_path, false);
  int exit_code = run_program_and_wait(false);
  if (lock != INVALID_HANDLE_VALUE) {
    CloseHandle(lock);
  }
  return exit_code;
}

// Cache mode: the application runs in this process, from the cache folder (or,
// packed with the stable folder, from that one whenever it can). A
// copy started by the application (it inherits KAPRIX_ONEFILE_PARENT naming a
// live process of this executable) keeps that variable and leaves the sweep to
// the first instance; otherwise both do the same.
static int run_from_cache(bool copy) {
  const unsigned char* payload = nullptr;
  uint64_t payload_size = 0;
  payload_locate(&payload, &payload_size);
  payload_check_magic(payload, payload_size);
  if (!payload_find_fingerprint(payload, payload_size)) {
    exit_with_message("Error, attached data carries no fingerprint.");
  }
  stage_mark("located");
  if (!copy) {
    sweep_cache_on_errors();
  }
  progress_watch_unpacking(payload_size - payload_magic_size);
  if (launcher_flags & settings_flag_stable_folder) {
    prepare_stable_run(payload, payload_size, copy);
  } else if (expand_cache_folder_in_base()) {
    if (!use_valid_cache_folder()) {
      prepare_cache_folder(payload, payload_size);
    }
  } else if (!use_cache_folder_at_hint()) {
    if (!expand_target_spec(cache_folder, cache_spec, target_directory_capacity)) {
      exit_with_spec_error(cache_spec);
    }
    prepare_cache_folder(payload, payload_size);
  }
  progress_unpacked();
  stage_mark("checked");
  publish_executable_directory();
  if (launcher_entry == entry_kind_program) {
    return run_program_and_wait(!copy);
  }
  if (!copy) {
    start_cache_sweep();
  }
  stage_mark("published");
  // The application sees what it sees in temp mode: the executable's full path
  // first, then the arguments as given.
  ensure_relaunch_path();
  int count = argc > 0 ? argc : 1;
  wchar16** arguments = static_cast<wchar16**>(calloc(count + 1, sizeof *arguments));
  if (arguments == nullptr) {
    stop_at_limit();
  }
  arguments[0] = relaunch_path;
  for (int i = 1; i < count; i++) {
    arguments[i] = argv[i];
  }
  stage_mark("arguments");
  int exit_code = enter_main_library(count, arguments);
  stage_mark("returned");
  finish_cache_sweep();
  stage_mark("swept");
  stage_report(false);
  return exit_code;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The runtime's split, made before this entry; the parameters are not used.
  argc = __argc;
  argv = __wargv;
  stage_mark("entry");
  // The trace on request, boxes for the launcher's own errors.
  ui_begin();

  // Takes the current folder out of the DLL search order for the whole run.
  SetDllDirectoryW(L"");

  // The texts and the mode the packer recorded, before anything reads them.
  settings_load();

  bool child = select_role();
  if (!child) {
    publish_own_process_id();
  }
  ui_role_known(child);
  stage_mark("role");
  if (launcher_mode == launch_mode_cache) {
    return run_from_cache(child);
  }

  bool expanded = expand_run_folder(!child);
  if (!child && expanded) {
    // Folders that earlier runs left, also when this start fails.
    start_sweep_thread();
  }
  stage_mark("expanded");

  const unsigned char* payload = nullptr;
  uint64_t payload_size = 0;
  payload_locate(&payload, &payload_size);
  stage_mark("located");

  if (!expanded) {
    exit_with_spec_error(target_spec);
  }
  if (!child) {
    register_console_event_handler();
  }
  payload_check_magic(payload, payload_size);
  payload_reader_open(payload + payload_magic_size, payload_size - payload_magic_size);
  stage_mark("opened");

  if (child) {
    unpack_payload(true);
    if (main_library_path[0] == 0 && launcher_entry == entry_kind_library) {
      // The archive ended at once: there is no main library to load.
      exit_with_message("Error, attached data holds no main library.");
    }
    stage_mark("named");
    if (launcher_entry == entry_kind_program) {
      return run_program_copy();
    }
    int code = enter_main_library(argc, argv);
    stage_report(true);
    return code;
  }

  // From here the second core decodes while this thread makes the folder and
  // writes the files (or, with a frame index, every core decodes and writes).
  unpack_start_decoding();
  progress_watch_unpacking(payload_size - payload_magic_size);
  create_target_directory();
  stage_mark("directory");
  unpack_payload(false);
  payload_reader_close();
  progress_unpacked();
  stage_mark("unpacked");
  publish_executable_directory();
  stage_mark("published");
  launch_child(prepare_application_start());
  progress_child_started();
  stage_mark("launched");
  watch_session_end();
  unsigned long exit_code = wait_for_child();
  stage_mark("waited");
  cleanup_target_directory();
  finish_sweep_thread();
  stage_mark("cleaned");
  stage_report(false);
  return static_cast<int>(exit_code);
}
