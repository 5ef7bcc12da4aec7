// The run-time trace; see trace.h.
#include "base/trace/trace.h"

#include <windows.h>
#include <stdarg.h>
#include <stdlib.h>

#include "base/bounded.h"
#include "base/process_identity.h"
#include "base/protocol.h"
#include "base/system/environment.h"
#include "base/system/interactive.h"
#include "base/trace/trace_format.h"
#include "base/ui_rules.h"

// Set only by trace_begin, once a handle is open. TRACE reads it without the lock.
bool trace_enabled = false;

// Either the process's standard error handle or a file opened by trace_begin. It stays null while
// the trace is off.
static HANDLE trace_handle = nullptr;
static bool trace_to_standard_error = false;
static SRWLOCK trace_lock = SRWLOCK_INIT;
// One line fits whole in nearly every case; longer ones go out in pieces.
static char trace_buffer[4096];
// A pointer to a static text, replaced by trace_set_role.
static const char* trace_role = "start";
static unsigned long trace_process_id = 0;
static unsigned long long trace_origin = 0;  // process creation, 100 ns units

typedef void(WINAPI* precise_time_function)(FILETIME*);
// GetSystemTimePreciseAsFileTime when kernel32 has it. Otherwise it stays null, and trace_line
// uses the coarser GetSystemTimeAsFileTime.
static precise_time_function precise_time = nullptr;

static unsigned long long as_number(const FILETIME& time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A line longer than trace_buffer reaches here several times, each time as a separate WriteFile,
// all under the lock that trace_line holds.
static void flush_to_handle(trace_sink* sink) {
  DWORD written = 0;
  WriteFile(trace_handle, sink->buffer, static_cast<DWORD>(sink->fill), &written, nullptr);
  sink->fill = 0;
}

// The file for a trace asked for with "1" while standard error leads nowhere:
// in the temporary folder, named after the run's first process, so that the
// parent and its child write to one file.
static HANDLE open_default_file() {
  wchar16 path[MAX_PATH + 64];
  // The result is the length without the zero, or the size needed when the buffer is too small.
  // Anything above MAX_PATH did not fit, and the 63 units left over hold the appended name.
  DWORD length = GetTempPathW(MAX_PATH + 1, path);
  if (length == 0 || length > MAX_PATH) {
    return INVALID_HANDLE_VALUE;
  }
  append_wide_bounded(path, L"kaprix-trace-", MAX_PATH + 64);
  wchar16* parent = read_environment_variable(KAPRIX_ONEFILE_PARENT);
  // The parent id is used only when it is 1 to 10 decimal digits, which is enough for any 32-bit
  // id. For example "280" gives kaprix-trace-280.txt, and anything else gives a name built from
  // the process's own id.
  bool digits = parent != nullptr && wide_length(parent) < 11;
  for (size_t i = 0; digits && parent[i] != 0; i++) {
    digits = parent[i] >= L'0' && parent[i] <= L'9';
  }
  if (digits) {
    append_wide_bounded(path, parent, MAX_PATH + 64);
  } else {
    append_process_id(path, MAX_PATH + 64);
  }
  free(parent);
  append_wide_bounded(path, L".txt", MAX_PATH + 64);
  return CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void trace_begin() {
  // The value is freed on each path only after use, because on a file request it is the file name
  // passed to CreateFileW.
  wchar16* value = read_environment_variable(KAPRIX_ONEFILE_TRACE);
  trace_request request = trace_request_of(value);
  if (request == trace_request_off) {
    free(value);
    return;
  }
  const char* where = "standard error";
  if (request == trace_request_file) {
    // Appended to, so that both processes of a run, and run after run, add
    // their lines; never inherited.
    trace_handle =
        CreateFileW(value, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    where = "the file named";
  } else if (standard_stream_leads_somewhere(STD_ERROR_HANDLE)) {
    trace_handle = GetStdHandle(STD_ERROR_HANDLE);
    trace_to_standard_error = true;
  } else {
    trace_handle = open_default_file();
    where = "the default file";
  }
  free(value);
  // A failed open leaves trace_handle null and trace_enabled false, so every later trace point
  // stays a single test.
  if (trace_handle == nullptr || trace_handle == INVALID_HANDLE_VALUE) {
    trace_handle = nullptr;
    return;
  }
  precise_time = reinterpret_cast<precise_time_function>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
  FILETIME created, ended, kernel, user;
  // If GetProcessTimes fails, trace_origin stays 0 and the elapsed field counts from the FILETIME
  // epoch instead.
  if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) {
    trace_origin = as_number(created);
  }
  trace_process_id = GetCurrentProcessId();
  trace_enabled = true;
  trace_line("trace", "to %s, standard output %s, standard error %s", where,
             standard_stream_kind(STD_OUTPUT_HANDLE), standard_stream_kind(STD_ERROR_HANDLE));
}

bool trace_on_standard_error() {
  return trace_enabled && trace_to_standard_error;
}

void trace_set_role(const char* role) {
  trace_role = role;
}

void trace_line(const char* topic, const char* format, ...) {
  if (!trace_enabled) {
    return;
  }
  // The error is saved before any call below can change it and restored last, so a caller's
  // GetLastError still sees its own error.
  DWORD saved_error = GetLastError();
  FILETIME now;
  if (precise_time != nullptr) {
    precise_time(&now);
  } else {
    GetSystemTimeAsFileTime(&now);
  }
  FILETIME local;
  // Zeroed, so that a failed conversion prints 00:00:00.000 rather than stack contents.
  SYSTEMTIME clock = {};
  if (FileTimeToLocalFileTime(&now, &local)) {
    FileTimeToSystemTime(&local, &clock);
  }
  // A clock earlier than the process's creation time, for example after a clock change, gives 0
  // instead of wrapping around.
  unsigned long long elapsed = as_number(now) > trace_origin ? as_number(now) - trace_origin : 0;
  // The time is read before the lock is taken. Only the shared buffer and the writes are held
  // under it.
  AcquireSRWLockExclusive(&trace_lock);
  trace_sink sink = {trace_buffer, sizeof trace_buffer, 0, flush_to_handle, nullptr};
  trace_put(&sink, "kaprix ", 7);
  trace_put_number(&sink, clock.wHour, 2);
  trace_put(&sink, ":", 1);
  trace_put_number(&sink, clock.wMinute, 2);
  trace_put(&sink, ":", 1);
  trace_put_number(&sink, clock.wSecond, 2);
  trace_put(&sink, ".", 1);
  trace_put_number(&sink, clock.wMilliseconds, 3);
  // 100 ns units: ten thousand to the millisecond.
  trace_format(&sink, " +%llu.", elapsed / 10000);
  // For example, elapsed 412345 units prints 41 here, and 412345 % 10000 / 10 = 234 is padded to
  // three digits, giving "+41.234ms".
  trace_put_number(&sink, elapsed % 10000 / 10, 3);
  trace_format(&sink, "ms %s %lu %s: ", trace_role, trace_process_id, topic);
  va_list arguments;
  va_start(arguments, format);
  trace_vformat(&sink, format, arguments);
  va_end(arguments);
  trace_put(&sink, "\n", 1);
  flush_to_handle(&sink);
  ReleaseSRWLockExclusive(&trace_lock);
  SetLastError(saved_error);
}
