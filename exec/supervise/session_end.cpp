// The hidden window that hears about the end of the session; see session_end.h.
//
// WM_QUERYENDSESSION is answered with "yes, end it": the launcher has nothing to
// save and must not hold a logoff up. While the cleanup is pending a shutdown
// block reason names what is going on, which is what the user sees on the
// shutdown screen should it take a moment. WM_ENDSESSION with wParam TRUE means
// the session really ends and the process is ended once the message returns, so
// the whole cleanup (the child's grace period, ending it, deleting the folder)
// runs inside the handler, which then ends the process with the child's code.
#include "exec/supervise/session_end.h"

#include <windows.h>

#include "base/system_library.h"
#include "base/trace/trace.h"
#include "exec/supervise/supervise.h"

static const wchar_t session_window_class[] = L"KaprixSessionEnd";
static const wchar_t block_reason[] = L"Removing temporary files";

// Lowest level of the applications' range: on Windows the system ends the other
// applications first, so the child has normally ended by itself (its own windows
// got the messages before ours) when the cleanup waits for it.
static const DWORD shutdown_level_last_application = 0x100;

// user32 is loaded by this thread alone, after the child has started: linked in
// the import table it would cost every start of both roles the window manager
// (see base/system_library.h).
typedef BOOL(WINAPI* block_reason_create_function)(HWND, LPCWSTR);
typedef BOOL(WINAPI* block_reason_destroy_function)(HWND);
typedef LRESULT(WINAPI* default_procedure_function)(HWND, UINT, WPARAM, LPARAM);
typedef ATOM(WINAPI* register_class_function)(const WNDCLASSEXW*);
typedef HWND(WINAPI* create_window_function)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int,
                                             HWND, HMENU, HINSTANCE, LPVOID);
typedef BOOL(WINAPI* get_message_function)(MSG*, HWND, UINT, UINT);
typedef LRESULT(WINAPI* dispatch_message_function)(const MSG*);

static block_reason_create_function block_reason_create;
static block_reason_destroy_function block_reason_destroy;
static default_procedure_function default_procedure;
static register_class_function register_class;
static create_window_function create_window;
static get_message_function get_message;
static dispatch_message_function dispatch_message;

static void* user_function(const char* name) {
  return system_function(L"user32.dll", name);
}

// False when any of them is missing: the parent then runs without a window.
static bool load_window_functions() {
  block_reason_create =
      reinterpret_cast<block_reason_create_function>(user_function("ShutdownBlockReasonCreate"));
  block_reason_destroy =
      reinterpret_cast<block_reason_destroy_function>(user_function("ShutdownBlockReasonDestroy"));
  default_procedure = reinterpret_cast<default_procedure_function>(user_function("DefWindowProcW"));
  register_class = reinterpret_cast<register_class_function>(user_function("RegisterClassExW"));
  create_window = reinterpret_cast<create_window_function>(user_function("CreateWindowExW"));
  get_message = reinterpret_cast<get_message_function>(user_function("GetMessageW"));
  dispatch_message = reinterpret_cast<dispatch_message_function>(user_function("DispatchMessageW"));
  return block_reason_create != nullptr && block_reason_destroy != nullptr &&
         default_procedure != nullptr && register_class != nullptr && create_window != nullptr &&
         get_message != nullptr && dispatch_message != nullptr;
}

// The window thread's own handle on the child, kept for the code it ended with.
static HANDLE session_child = nullptr;

static LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      TRACE("session", "asked whether the session may end: yes");
      // The result is not acted on: without a reason shown the cleanup still runs.
      block_reason_create(window, block_reason);
      return TRUE;
    case WM_ENDSESSION:
      TRACE("session", "the session %s", wparam ? "ends: cleaning up" : "goes on");
      if (wparam) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
        end_run_for_session_end();
        block_reason_destroy(window);
        // The system ends the process once this returns, with a code of its own
        // choosing (Wine: 0, which would pass a killed child on as success), and
        // races the main thread passing the child's code on. Ending here with the
        // child's code (STATUS_CONTROL_C_EXIT when the cleanup ended it) decides.
        DWORD code = 1;
        if (!GetExitCodeProcess(session_child, &code) || code == STILL_ACTIVE) {
          code = 1;
        }
        ExitProcess(code);
      }
      block_reason_destroy(window);
      return 0;
    default:
      return default_procedure(window, message, wparam, lparam);
  }
}

// A run shorter than this makes no window at all: a short tool run pays neither
// for making it nor for tearing it down, and a longer one makes it once the
// child's start no longer competes for the processor. A logoff that early leaves
// the folder to the next run's sweep.
static const DWORD window_delay_milliseconds = 500;

static DWORD WINAPI session_thread(void* child) {
  if (WaitForSingleObject(child, window_delay_milliseconds) != WAIT_TIMEOUT ||
      !load_window_functions()) {
    CloseHandle(child);
    return 0;
  }
  session_child = child;
  SetProcessShutdownParameters(shutdown_level_last_application, 0);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = session_window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = session_window_class;
  if (register_class(&window_class) == 0) {
    return 0;
  }
  // Top-level (no parent; a message-only window would hear nothing), never
  // shown, and kept out of the taskbar and of Alt+Tab should anything show it.
  HWND window = create_window(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, session_window_class, L"",
                              WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    return 0;
  }
  TRACE("session", "listening for the end of the session");
  MSG message;
  while (get_message(&message, nullptr, 0, 0) > 0) {
    dispatch_message(&message);
  }
  return 0;
}

void watch_session_end() {
  HANDLE child = duplicate_child_handle();
  if (child == nullptr) {
    return;
  }
  // Below normal priority: the application's own start matters more.
  HANDLE thread = CreateThread(nullptr, 64 * 1024, session_thread, child,
                               CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    CloseHandle(child);
    return;
  }
  SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
  ResumeThread(thread);
  CloseHandle(thread);
}
