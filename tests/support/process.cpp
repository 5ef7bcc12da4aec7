// Win32 side of run_process (see process.h).
#include "process.h"

#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace kaprix_test {

namespace {

// Handles meant for one child are created inheritable; a second thread that
// started another child in between would let that child inherit them too and
// hold our pipes open. One lock around "create the child's ends, start the
// child, close our copies" keeps each child to its own handles.
SRWLOCK start_lock = SRWLOCK_INIT;

struct PipeReader {
  HANDLE pipe;
  std::string* sink;
  DWORD error;  // last error other than the normal end of the pipe
};

DWORD WINAPI read_pipe_thread(LPVOID param) {
  PipeReader* r = static_cast<PipeReader*>(param);
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(r->pipe, buffer, sizeof buffer, &got, NULL)) {
      DWORD e = GetLastError();
      // The end of every writer shows as a broken pipe; cancellation
      // after a deadline as an aborted operation.
      if (e != ERROR_BROKEN_PIPE) r->error = e;
      break;
    }
    if (got == 0) continue;
    r->sink->append(buffer, got);
  }
  return 0;
}

struct PipeWriter {
  HANDLE pipe;
  const std::string* data;
  DWORD error;
};

DWORD WINAPI write_pipe_thread(LPVOID param) {
  PipeWriter* w = static_cast<PipeWriter*>(param);
  size_t at = 0;
  while (at < w->data->size()) {
    size_t left = w->data->size() - at;
    DWORD chunk = left > 65536 ? 65536 : static_cast<DWORD>(left);
    DWORD put = 0;
    if (!WriteFile(w->pipe, w->data->data() + at, chunk, &put, NULL)) {
      DWORD e = GetLastError();
      // A child that ends without reading all its input is not a fault.
      if (e != ERROR_BROKEN_PIPE && e != ERROR_NO_DATA) w->error = e;
      break;
    }
    at += put;
  }
  // Closing is what gives the child its end of file.
  CloseHandle(w->pipe);
  w->pipe = NULL;
  return 0;
}

void close_handle(HANDLE* h) {
  if (*h != NULL && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
  *h = NULL;
}

// Waits for a helper thread; one stuck in a blocking pipe call past the wait
// is cancelled so that a misbehaving descendant cannot hang the caller.
void finish_thread(HANDLE* thread, DWORD wait_ms) {
  if (*thread == NULL) return;
  if (WaitForSingleObject(*thread, wait_ms) != WAIT_OBJECT_0) {
    CancelSynchronousIo(*thread);
    WaitForSingleObject(*thread, 5000);
  }
  close_handle(thread);
}

void sample_memory(HANDLE process, RunResult* result) {
  PROCESS_MEMORY_COUNTERS counters;
  ZeroMemory(&counters, sizeof counters);
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return;
  if (counters.PeakWorkingSetSize > result->peak_working_set)
    result->peak_working_set = counters.PeakWorkingSetSize;
  if (counters.PeakPagefileUsage > result->peak_pagefile)
    result->peak_pagefile = counters.PeakPagefileUsage;
}

// Waits for both reader threads (either may be missing) for at most WAIT_MS.
bool wait_for_threads(HANDLE a, HANDLE b, DWORD wait_ms) {
  HANDLE threads[2];
  DWORD count = 0;
  if (a) threads[count++] = a;
  if (b) threads[count++] = b;
  if (count == 0) return true;
  DWORD w = WaitForMultipleObjects(count, threads, TRUE, wait_ms);
  return w < WAIT_OBJECT_0 + count;
}

double seconds_since(LARGE_INTEGER start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

// Remaining milliseconds until DEADLINE (GetTickCount64 scale), INFINITE
// when there is none.
DWORD remaining_ms(ULONGLONG deadline) {
  if (deadline == 0) return INFINITE;
  ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

}  // namespace

std::string describe_error(DWORD code) {
  char* text = NULL;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      NULL, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&text), 0,
      NULL);
  std::string s = "[Error " + std::to_string(code) + "]";
  if (n != 0 && text != NULL) {
    std::string t(text, n);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    s += " " + t;
  }
  if (text) LocalFree(text);
  return s;
}

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

bool is_platform_added_variable(const std::wstring& name) {
  if (!running_under_wine()) return false;
  return env_compare_names(name.substr(0, 4), L"WINE") == 0 ||
         env_compare_names(name, L"SystemDrive") == 0 ||
         env_compare_names(name, L"SystemRoot") == 0;
}

EnvList current_environment() {
  EnvList env;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return env;
  env = parse_environment_block(block);
  FreeEnvironmentStringsW(block);
  return env;
}

EnvList environment_with_changes(const std::vector<std::wstring>& set,
                                 const std::vector<std::wstring>& unset) {
  EnvList env = current_environment();
  for (const std::wstring& name : unset) env_unset(&env, name);
  for (const std::wstring& entry : set) {
    EnvString name = env_entry_name(entry);
    env_set(&env, name, entry.substr(name.size() + 1));
  }
  return env;
}

std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring build_command_line(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line.push_back(L' ');
    line += quote_argument(args[i]);
  }
  return line;
}

bool run_process(const RunOptions& options, RunResult* result) {
  *result = RunResult();

  EnvString environment_block;
  if (options.use_environment) {
    std::string why;
    if (!build_environment_block(options.environment, &environment_block, &why)) {
      result->error = why;
      return false;
    }
  }
  // CreateProcessW may write into the command line buffer.
  std::vector<wchar_t> command_line(options.command_line.begin(), options.command_line.end());
  command_line.push_back(L'\0');

  SECURITY_ATTRIBUTES inheritable;
  inheritable.nLength = sizeof inheritable;
  inheritable.lpSecurityDescriptor = NULL;
  inheritable.bInheritHandle = TRUE;

  HANDLE child_in = NULL, child_out = NULL, child_err = NULL;
  HANDLE our_in = NULL, our_out = NULL, our_err = NULL;
  HANDLE job = NULL;
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  bool started = false;
  DWORD create_error = 0;
  LARGE_INTEGER start_counter;

  // A job holds the child and everything it starts, so a timeout ends the
  // whole tree and no stray grandchild keeps our pipes open; closing the
  // job handle at the end kills what is left.
  job = options.leave_descendants ? NULL : CreateJobObjectW(NULL, NULL);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  AcquireSRWLockExclusive(&start_lock);
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  DWORD flags = CREATE_SUSPENDED;
  BOOL inherit = FALSE;
  if (options.no_std_handles) {
    // As from the desktop: the record names no handles (all NULL) and the
    // child gets no console, so GetStdHandle gives it nothing.
    si.dwFlags = STARTF_USESTDHANDLES;
    flags |= DETACHED_PROCESS;
  } else {
    bool ok = true;
    DWORD e = 0;
    if (options.stdin_mode == stdin_bytes) {
      ok = CreatePipe(&child_in, &our_in, &inheritable, 0) != 0;
      if (!ok) e = GetLastError();
      if (ok) SetHandleInformation(our_in, HANDLE_FLAG_INHERIT, 0);
    } else {
      child_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, NULL);
      if (child_in == INVALID_HANDLE_VALUE) {
        e = GetLastError();
        child_in = NULL;
        ok = false;
      }
    }
    if (ok && !CreatePipe(&our_out, &child_out, &inheritable, 0)) {
      e = GetLastError();
      ok = false;
    }
    if (ok) SetHandleInformation(our_out, HANDLE_FLAG_INHERIT, 0);
    if (ok && !CreatePipe(&our_err, &child_err, &inheritable, 0)) {
      e = GetLastError();
      ok = false;
    }
    if (ok) SetHandleInformation(our_err, HANDLE_FLAG_INHERIT, 0);
    if (!ok) {
      ReleaseSRWLockExclusive(&start_lock);
      close_handle(&child_in);
      close_handle(&child_out);
      close_handle(&child_err);
      close_handle(&our_in);
      close_handle(&our_out);
      close_handle(&our_err);
      close_handle(&job);
      result->error = "cannot create the standard handles: " + describe_error(e);
      return false;
    }
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in;
    si.hStdOutput = child_out;
    si.hStdError = child_err;
    inherit = TRUE;
    if (options.new_console) flags |= CREATE_NEW_CONSOLE;
  }
  if (options.new_process_group) flags |= CREATE_NEW_PROCESS_GROUP;
  if (options.use_environment) flags |= CREATE_UNICODE_ENVIRONMENT;

  // Under heavy load Wine now and then reports ERROR_INTERNAL_ERROR for a start:
  // the new process ended before its loader said it was ready, so none of the
  // program's own code ran (seen twice in full test runs at a load of 6 on two
  // cores, never on a quiet machine). Such a start is tried again, a few times.
  for (int attempt = 1;; attempt++) {
    QueryPerformanceCounter(&start_counter);
    started =
        CreateProcessW(options.application.empty() ? NULL : options.application.c_str(),
                       command_line.data(), NULL, NULL, inherit, flags,
                       options.use_environment ? static_cast<LPVOID>(&environment_block[0]) : NULL,
                       options.current_directory.empty() ? NULL : options.current_directory.c_str(),
                       &si, &pi) != 0;
    if (started) break;
    create_error = GetLastError();
    if (create_error != ERROR_INTERNAL_ERROR || attempt == 3) break;
    Sleep(200);
  }
  // Only the child may hold its ends; otherwise our reads never see the end.
  close_handle(&child_in);
  close_handle(&child_out);
  close_handle(&child_err);
  ReleaseSRWLockExclusive(&start_lock);

  if (!started) {
    close_handle(&our_in);
    close_handle(&our_out);
    close_handle(&our_err);
    close_handle(&job);
    result->start_error = create_error;
    result->error = "cannot start the process: " + describe_error(create_error);
    return false;
  }
  result->started = true;
  result->process_id = pi.dwProcessId;
  if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
    // Without the job only the process itself can be ended on timeout.
    close_handle(&job);
  }

  PipeReader out_reader = {our_out, &result->out, 0};
  PipeReader err_reader = {our_err, &result->err, 0};
  PipeWriter in_writer = {our_in, &options.stdin_data, 0};
  HANDLE out_thread = NULL, err_thread = NULL, in_thread = NULL;
  if (our_out) out_thread = CreateThread(NULL, 0, read_pipe_thread, &out_reader, 0, NULL);
  if (our_err) err_thread = CreateThread(NULL, 0, read_pipe_thread, &err_reader, 0, NULL);
  if (our_in) {
    in_thread = CreateThread(NULL, 0, write_pipe_thread, &in_writer, 0, NULL);
    if (!in_thread) {
      close_handle(&our_in);
      in_writer.pipe = NULL;
    }
  }
  if (options.before_resume) options.before_resume(pi.dwProcessId, options.before_resume_context);
  ResumeThread(pi.hThread);
  close_handle(&pi.hThread);

  ULONGLONG deadline = options.timeout_ms == INFINITE ? 0 : GetTickCount64() + options.timeout_ms;
  // Memory is sampled while waiting because Wine's counters vanish with the
  // process; on Windows the last sample alone would do.
  for (;;) {
    sample_memory(pi.hProcess, result);
    DWORD left = remaining_ms(deadline);
    DWORD slice = left < 50 ? left : 50;
    DWORD w = WaitForSingleObject(pi.hProcess, slice);
    if (w == WAIT_OBJECT_0) break;
    if (w == WAIT_FAILED) {
      result->error = "waiting for the process failed: " + describe_error(GetLastError());
      break;
    }
    if (remaining_ms(deadline) == 0) {
      result->timed_out = true;
      if (job)
        TerminateJobObject(job, options.timeout_exit_code);
      else
        TerminateProcess(pi.hProcess, options.timeout_exit_code);
      WaitForSingleObject(pi.hProcess, 10000);
      break;
    }
  }
  result->seconds = seconds_since(start_counter);
  sample_memory(pi.hProcess, result);
  DWORD code = 0;
  // 259 (STILL_ACTIVE) is also a code a program may end with; only a
  // process that has not ended makes it meaningless.
  bool ended = WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
  if (ended && GetExitCodeProcess(pi.hProcess, &code)) {
    result->exit_code = code;
    result->exit_code_known = true;
  } else if (result->error.empty()) {
    result->error = "the exit code could not be read";
  }

  // Descendants that inherited the pipes may still write; they get until
  // the deadline (or forever without one) before the job ends them. After a
  // timeout the tree is already terminated and the pipes are closing.
  if (!wait_for_threads(out_thread, err_thread,
                        result->timed_out ? 5000 : remaining_ms(deadline))) {
    if (!result->timed_out && result->error.empty())
      result->error = "output still open at the deadline; descendants terminated";
    if (job) TerminateJobObject(job, options.timeout_exit_code);
  }
  finish_thread(&out_thread, 5000);
  finish_thread(&err_thread, 5000);
  finish_thread(&in_thread, 5000);
  close_handle(&our_out);
  close_handle(&our_err);
  close_handle(&in_writer.pipe);
  close_handle(&pi.hProcess);
  close_handle(&job);
  if (out_reader.error && result->error.empty())
    result->error = "reading standard output failed: " + describe_error(out_reader.error);
  if (err_reader.error && result->error.empty())
    result->error = "reading standard error failed: " + describe_error(err_reader.error);
  if (in_writer.error && result->error.empty())
    result->error = "writing standard input failed: " + describe_error(in_writer.error);
  return result->exit_code_known;
}

std::vector<RunResult> run_together(const RunOptions& options, int count, std::vector<char>* ran) {
  std::vector<RunResult> results(count);
  ran->assign(count, 0);
  std::vector<std::thread> threads;
  std::atomic<int> ready(0);
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      ready++;
      while (ready.load() < count) Sleep(0);
      for (int attempt = 0; attempt < 5 && !(*ran)[i]; ++attempt) {
        if (attempt > 0) Sleep(200);
        (*ran)[i] = run_process(options, &results[i]);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return results;
}

RunResult run_command(const std::wstring& application, const std::wstring& command_line,
                      DWORD timeout_ms) {
  RunOptions options;
  options.application = application;
  options.command_line = command_line;
  options.timeout_ms = timeout_ms;
  RunResult result;
  run_process(options, &result);
  return result;
}

PROCESS_INFORMATION start_sleeper(const std::wstring& exe, unsigned milliseconds) {
  std::wstring line = L"\"" + exe + L"\" --sleep-ms=" + std::to_wstring(milliseconds);
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  CreateProcessW(exe.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                 &startup, &process);
  // A process that has just been created may not list its main module yet.
  for (int i = 0; i < 500 && process.hProcess != nullptr && milliseconds > 0; i++) {
    wchar_t image[4096];
    if (K32GetModuleFileNameExW(process.hProcess, nullptr, image, 4096) > 0) break;
    Sleep(10);
  }
  return process;
}

void end_sleeper(PROCESS_INFORMATION& process) {
  if (process.hProcess != nullptr) {
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    process.hProcess = nullptr;
  }
}

SavedVariable::SavedVariable(const wchar_t* variable) : name(variable) {
  // 32,767 units is the longest value the system keeps.
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetEnvironmentVariableW(variable, buffer.data(), 32768);
  present = length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  value.assign(buffer.data(), length < 32768 ? length : 0);
}

SavedVariable::~SavedVariable() {
  SetEnvironmentVariableW(name.c_str(), present ? value.c_str() : nullptr);
}

}  // namespace kaprix_test
