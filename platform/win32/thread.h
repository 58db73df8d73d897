// Threads by the Windows calls. A thread handle is signalled when the thread has
// ended; its exit code reads STILL_ACTIVE until then. Priorities are recorded and
// applied to the thread's nice value where the system allows (raising usually
// needs privileges); setting one never fails for a valid level.
#pragma once

#include <cstdint>

#include "win32/handles.h"
#include "win32/types.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// Stack sizes below the system's default are raised to it.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags, LPDWORD threadId);
// The C runtime's forms: _beginthread's handle closes itself when the thread ends
// (so only the thread's own code may rely on it); it returns (uintptr_t)-1 on failure,
// _beginthreadex 0.
uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* argument);
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*),
                         void* argument, unsigned flags, unsigned* threadId);
// Ends the calling thread (its C++ objects are unwound).
[[noreturn]] void ExitThread(DWORD exitCode);
[[noreturn]] void _endthread();
[[noreturn]] void _endthreadex(unsigned exitCode);

// Previous suspend count; only threads created suspended can be resumed.
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
DWORD GetThreadId(HANDLE thread);
DWORD GetCurrentThreadId();
BOOL SwitchToThread();
