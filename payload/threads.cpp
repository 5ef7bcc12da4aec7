// Threads and their locks on both kinds of build; see threads.h.
#include "payload/threads.h"

#ifdef _WIN32
#include <windows.h>
#include <process.h>

// The casts below treat thread_lock and thread_condition as the system objects themselves, so each
// must be exactly one pointer; the null pointer from THREAD_LOCK_INIT and THREAD_CONDITION_INIT
// then matches the zero state that SRWLOCK_INIT and CONDITION_VARIABLE_INIT give.
static_assert(sizeof(SRWLOCK) == sizeof(thread_lock), "an SRWLOCK is one pointer");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(thread_condition),
              "a CONDITION_VARIABLE is one pointer");

void lock_take(thread_lock* lock) {
  AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(lock));
}
void lock_give(thread_lock* lock) {
  ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(lock));
}
void condition_wait(thread_condition* condition, thread_lock* lock) {
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(condition),
                            reinterpret_cast<PSRWLOCK>(lock), INFINITE, 0);
}
void condition_wake_one(thread_condition* condition) {
  WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(condition));
}
void condition_wake_all(thread_condition* condition) {
  WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(condition));
}

// Adapts a thread_start to the signature _beginthreadex wants; the thread's exit code is always 0
// and carries nothing.
static unsigned __stdcall thread_entry(void* argument) {
  thread_start* start = static_cast<thread_start*>(argument);
  start->function(start->argument);
  return 0;
}

bool thread_begin(thread_handle* thread, thread_start* start) {
  // _beginthreadex rather than CreateThread: the thread calls into the C runtime
  // (the decoder allocates its buffers with malloc).
  uintptr_t handle = _beginthreadex(nullptr, 0, thread_entry, start, 0, nullptr);
  *thread = reinterpret_cast<HANDLE>(handle);
  // _beginthreadex gives 0 when no thread was started, so that is the only failure checked.
  return handle != 0;
}
// Closing after the wait means each handle may be joined once only.
void thread_join(thread_handle thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

int usable_processor_count() {
  // The process's affinity, not the machine's processors: a process confined
  // to fewer (a job, start /affinity) gains nothing from more threads. Within
  // one processor group, which is all a process starts with.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  // When the affinity cannot be read or is empty, the machine's processor count is used instead,
  // never less than 1.
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) ||
      process_mask == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
  }
  int count = 0;
  // Each pass clears the lowest set bit, so the count equals the set bits: mask 0b1011 goes to
  // 0b1010, 0b1000, 0 and gives 3.
  for (; process_mask != 0; process_mask &= process_mask - 1) {
    count++;
  }
  return count;
}
#else
#include <sched.h>
#include <unistd.h>

void lock_take(thread_lock* lock) {
  pthread_mutex_lock(&lock->mutex);
}
void lock_give(thread_lock* lock) {
  pthread_mutex_unlock(&lock->mutex);
}
void condition_wait(thread_condition* condition, thread_lock* lock) {
  pthread_cond_wait(&condition->condition, &lock->mutex);
}
void condition_wake_one(thread_condition* condition) {
  pthread_cond_signal(&condition->condition);
}
void condition_wake_all(thread_condition* condition) {
  pthread_cond_broadcast(&condition->condition);
}

// The same adapter for POSIX threads; the result pointer is always null.
static void* thread_entry(void* argument) {
  thread_start* start = static_cast<thread_start*>(argument);
  start->function(start->argument);
  return nullptr;
}

bool thread_begin(thread_handle* thread, thread_start* start) {
  return pthread_create(thread, nullptr, thread_entry, start) == 0;
}
// pthread_join also frees the thread's resources, so, as on Windows, each handle is joined once.
void thread_join(thread_handle thread) {
  pthread_join(thread, nullptr);
}

int usable_processor_count() {
  cpu_set_t set;
  // Counts the processors in this thread's affinity set; otherwise the online processors are used,
  // never less than 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return CPU_COUNT(&set);
  }
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}
#endif
