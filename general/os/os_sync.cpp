/*
 * Builds mutexes, auto-reset conditions, threads and thread-local slots on Win32-style calls.
 * Mutexes, threads and slots are small heap records around the Win32 object, while a condition is
 * the bare event handle. OS_ThreadCreate fills a thread's record, RunThread reads it on the new
 * thread, and OS_ThreadDestroy frees it after waiting for that thread. Failed waits and null
 * mutexes are reported through OS_DebugAssert rather than returned as errors.
 */
#include "general/os/os_sync.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "win32/handles.h"
#include "win32/sync.h"
#include "win32/thread.h"

struct OS_MutexRecord {
  CRITICAL_SECTION section;
};

struct OS_ThreadRecord {
  void (*function)(void*);
  void* argument;
  int priority;
  int creatorNice;
  HANDLE handle;
  DWORD id;
};

struct OS_TlsRecord {
  DWORD index;
};

namespace {

int Win32Priority(int priority) {
  switch (priority) {
    case 1:
      return THREAD_PRIORITY_LOWEST;
    case 2:
      return THREAD_PRIORITY_BELOW_NORMAL;
    case 4:
      return THREAD_PRIORITY_ABOVE_NORMAL;
    case 5:
      return THREAD_PRIORITY_HIGHEST;
    case 6:
      return THREAD_PRIORITY_TIME_CRITICAL;
    default:
      return THREAD_PRIORITY_NORMAL;
  }
}

// Raising needs a privilege most users lack: the thread then runs at the normal level.
void NoteRefusedRaise(const OS_ThreadRecord& record) {
  static std::atomic<bool> logged{false};
  if (record.priority < 4 || record.priority > 6) return;
  // A lower nice value means a higher priority, so with a creator at 0 a thread at -5 got its
  // raise and returns here, while one still at 0 goes on to the warning.
  if (getpriority(PRIO_PROCESS, id_t(gettid())) < record.creatorNice) return;
  // exchange hands back the old value, so of several threads arriving together just one sees false
  // and logs.
  if (!logged.exchange(true))
    OS_DebugWarning("OS_Thread", __FILE__, __LINE__,
                    "Thread priority %d refused, running at normal priority", record.priority);
}

DWORD RunThread(LPVOID parameter) {
  auto* record = static_cast<OS_ThreadRecord*>(parameter);
  NoteRefusedRaise(*record);
  record->function(record->argument);
  return 0;
}

bool MutexGiven(OS_Mutex mutex) { return mutex || OS_DebugAssert(__FILE__, __LINE__, "mutex"); }

}  // namespace

OS_Mutex OS_MutexCreate() {
  auto* mutex = new (std::nothrow) OS_MutexRecord;
  if (mutex) InitializeCriticalSection(&mutex->section);
  return mutex;
}

void OS_MutexDestroy(OS_Mutex mutex) {
  if (!MutexGiven(mutex)) return;
  DeleteCriticalSection(&mutex->section);
  delete mutex;
}

void OS_MutexLock(OS_Mutex mutex) {
  if (MutexGiven(mutex)) EnterCriticalSection(&mutex->section);
}

void OS_MutexUnlock(OS_Mutex mutex) {
  if (MutexGiven(mutex)) LeaveCriticalSection(&mutex->section);
}

// Auto-reset and initially unset: a signal releases one waiter, a signal with nobody waiting is
// kept for the next wait, and two such signals count as one.
OS_Condition OS_ConditionCreate() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

void OS_ConditionDestroy(OS_Condition condition) {
  if (!CloseHandle(condition)) OS_DebugAssert(__FILE__, __LINE__, "result");
}

int OS_ConditionWait(OS_Condition condition) { return OS_ConditionTimedWait(condition, -1.0); }

int OS_ConditionTimedWait(OS_Condition condition, double seconds) {
  // NaN needs its own test because it compares false with 0. Fractions of a millisecond are cut
  // off: 0.0015 waits 1 ms, and 0.0005 becomes 0, which only polls.
  DWORD limit = seconds < 0 || std::isnan(seconds) ? INFINITE : DWORD(seconds * 1000);
  DWORD result = WaitForSingleObject(condition, limit);
  if (result == WAIT_OBJECT_0) return OS_OK;
  if (result == WAIT_TIMEOUT) return OS_ERR_TIMEOUT_WAIT;
  OS_DebugAssert(__FILE__, __LINE__, "result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT");
  return OS_OK;
}

void OS_ConditionSignal(OS_Condition condition) {
  if (!SetEvent(condition)) OS_DebugAssert(__FILE__, __LINE__, "result");
}

OS_Thread* OS_ThreadCreate(void (*function)(void*), void* argument, int priority) {
  auto* record = static_cast<OS_ThreadRecord*>(calloc(1, sizeof(OS_ThreadRecord)));
  if (!record) return nullptr;
  *record = {function, argument, priority, getpriority(PRIO_PROCESS, id_t(gettid())), 0, 0};
  // Created suspended so that the priority is set before NoteRefusedRaise looks at it and the
  // handle is stored before the thread's function runs.
  record->handle = CreateThread(nullptr, 0, RunThread, record, CREATE_SUSPENDED, &record->id);
  if (!record->handle) {
    free(record);
    return nullptr;
  }
  SetThreadPriority(record->handle, Win32Priority(priority));
  ResumeThread(record->handle);
  return record;
}

void OS_ThreadDestroy(OS_Thread* thread) {
  if (!thread) return;
  // A thread waiting for its own end would never return, so it leaves through ExitThread, which
  // does not come back.
  if (thread->id == GetCurrentThreadId()) ExitThread(0);
  if (WaitForSingleObject(thread->handle, INFINITE) != WAIT_OBJECT_0)
    OS_DebugAssert(__FILE__, __LINE__, "result == WAIT_OBJECT_0");
  CloseHandle(thread->handle);
  free(thread);
}

OS_Tls* OS_TlsCreate() {
  DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return nullptr;
  auto* tls = static_cast<OS_Tls*>(malloc(sizeof(OS_Tls)));
  if (tls) {
    tls->index = index;
  } else {
    // Without a record nothing would remember the index, so the slot is given back.
    TlsFree(index);
  }
  return tls;
}

void OS_TlsDestroy(OS_Tls* tls) {
  if (!tls) return;
  TlsFree(tls->index);
  free(tls);
}

int OS_TlsSet(OS_Tls* tls, void* value) {
  return TlsSetValue(tls->index, value) ? OS_OK : OS_ERR_INTERNAL;
}

void* OS_TlsGet(OS_Tls* tls) { return TlsGetValue(tls->index); }
