// Threads, a lock and a condition variable for the payload's decoding threads,
// on both kinds of build: the system's own on Windows (under Wine they wait
// without a round trip to the server), POSIX threads on the host, so that the
// sanitizers and the fuzzer see the same code.
#pragma once

#ifdef _WIN32
// An SRWLOCK, a CONDITION_VARIABLE and a thread handle, without windows.h here.
struct thread_lock {
  void* opaque;
};
struct thread_condition {
  void* opaque;
};
typedef void* thread_handle;
#define THREAD_LOCK_INIT \
  { nullptr }
#define THREAD_CONDITION_INIT \
  { nullptr }
#else
#include <pthread.h>

struct thread_lock {
  pthread_mutex_t mutex;
};
struct thread_condition {
  pthread_cond_t condition;
};
typedef pthread_t thread_handle;
#define THREAD_LOCK_INIT \
  { PTHREAD_MUTEX_INITIALIZER }
#define THREAD_CONDITION_INIT \
  { PTHREAD_COND_INITIALIZER }
#endif

void lock_take(thread_lock* lock);
void lock_give(thread_lock* lock);
// Gives the lock up while it waits; holds it again on return. May return
// without a wake, so callers wait in a loop over their condition.
void condition_wait(thread_condition* condition, thread_lock* lock);
void condition_wake_one(thread_condition* condition);
void condition_wake_all(thread_condition* condition);

// What a thread runs; stays the caller's, and must live until thread_join.
struct thread_start {
  void (*function)(void* argument);
  void* argument;
};

// False, with nothing started, when the system gives no thread.
bool thread_begin(thread_handle* thread, thread_start* start);
void thread_join(thread_handle thread);

// Processors this process may run on (at least 1).
int usable_processor_count();
