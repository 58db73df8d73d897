// Recursive mutexes, auto-reset conditions, threads with six priority levels, and
// thread-local storage.
#pragma once

#include <cstdint>

typedef struct OS_MutexRecord* OS_Mutex;
typedef uint32_t OS_Condition;  // 0 for none
typedef struct OS_ThreadRecord OS_Thread;
typedef struct OS_TlsRecord OS_Tls;

OS_Mutex OS_MutexCreate();
// A NULL handle is logged and otherwise ignored.
void OS_MutexDestroy(OS_Mutex mutex);
void OS_MutexLock(OS_Mutex mutex);
void OS_MutexUnlock(OS_Mutex mutex);

OS_Condition OS_ConditionCreate();
void OS_ConditionDestroy(OS_Condition condition);
int OS_ConditionWait(OS_Condition condition);
// 0 signalled, 258 timed out; a negative or NaN time waits without limit.
int OS_ConditionTimedWait(OS_Condition condition, double seconds);
void OS_ConditionSignal(OS_Condition condition);

// Priority 1 lowest ... 3 normal ... 6 time-critical; a raise the system refuses runs
// at normal priority and is logged once per process.
OS_Thread* OS_ThreadCreate(void (*function)(void*), void* argument, int priority);
void OS_ThreadDestroy(OS_Thread* thread);

OS_Tls* OS_TlsCreate();
void OS_TlsDestroy(OS_Tls* tls);
int OS_TlsSet(OS_Tls* tls, void* value);
void* OS_TlsGet(OS_Tls* tls);
