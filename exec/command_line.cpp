// Building the child's command line; see command_line.h.
//
// The parent's line is split with the shell's splitter and joined again instead of
// being copied, because its first token (perhaps relative, perhaps without ".exe")
// must become the full module path, and the rest must come back unchanged. A
// program entry's line is split by the same rules without the shell, which a
// cache-mode start would otherwise load for this alone.
#include "exec/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "base/bounded.h"
#include "base/process_end.h"
#include "base/process_identity.h"
#include "base/startup.h"
#include "base/system_library.h"
#include "exec/app_process.h"
#include "exec/quote.h"
#include "exec/split.h"
#include "exec/stored_arguments.h"
#include "unpack/write/unpack.h"

wchar16 relaunch_path[relaunch_path_capacity];
wchar16 child_command_line[child_command_line_capacity];

void ensure_relaunch_path() {
  if (relaunch_path[0] != 0) {
    return;
  }
  read_module_path(relaunch_path, relaunch_path_capacity);
}

// Appends one quoted argument to child_command_line, after a blank unless it is
// the first. (A quoted argument is never empty: an empty one is written "".)
static void append_quoted_argument(const wchar16* argument) {
  if (child_command_line[0] != 0) {
    append_unit_bounded(child_command_line, L' ', child_command_line_capacity);
  }
  append_quoted_argument_to(child_command_line, child_command_line_capacity, argument);
}

// The process's own arguments as the shell splits them; *count of them. The
// array lives until the process ends.
static wchar16** split_own_command_line(int* count) {
  typedef LPWSTR*(WINAPI * split_function)(LPCWSTR, int*);
  split_function split = reinterpret_cast<split_function>(shell_function("CommandLineToArgvW"));
  *count = 0;
  wchar16** arguments = split != nullptr ? split(GetCommandLineW(), count) : nullptr;
  // Without an array there is nothing whose first element could be replaced.
  if (arguments == nullptr) {
    stop_at_limit();
  }
  return arguments;
}

void build_child_command_line() {
  int count = 0;
  wchar16** arguments = split_own_command_line(&count);
  child_command_line[0] = 0;
  ensure_relaunch_path();
  if (count > 0) {
    arguments[0] = relaunch_path;
  }
  for (int i = 0; i < count; i++) {
    append_quoted_argument(arguments[i]);
  }
}

// Room for one stored argument with its placeholders expanded, before quoting.
static wchar16 expanded_argument[child_command_line_capacity];
// The user's arguments, split without loading the shell (exec/split.h).
static wchar16 user_arguments[split_arguments_capacity];

void build_program_command_line(const wchar16* app_dir) {
  unsigned count = 0;
  // A process's own line is shorter than the buffer's room, so this never fails.
  if (!split_arguments_after_first(GetCommandLineW(), user_arguments, split_arguments_capacity,
                                   &count)) {
    stop_at_limit();
  }
  child_command_line[0] = 0;
  append_quoted_argument(main_library_path);
  const wchar16* stored = stored_arguments;
  for (unsigned i = 0; i < stored_argument_count; i++) {
    expanded_argument[0] = 0;
    append_expanded_argument(expanded_argument, child_command_line_capacity, stored, app_dir,
                             executable_folder());
    append_quoted_argument(expanded_argument);
    stored += wide_length(stored) + 1;
  }
  const wchar16* argument = user_arguments;
  for (unsigned i = 0; i < count; i++) {
    append_quoted_argument(argument);
    argument += wide_length(argument) + 1;
  }
}
