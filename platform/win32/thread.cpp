/*
 * Runs Windows-style threads on detached pthreads. Start builds a Kr4ThreadObject and its handle,
 * then hands a heap StartInfo to RunThread, which adopts the object, waits out a suspended start
 * and runs the body. The exit code is stored under Kr4WaitLock, by RunThread after a return or by
 * ExitThread, and the object is marked finished later, when the thread's thread-local state is
 * destroyed. The calls that take a handle look up the same object and read or change it there.
 */
#include "win32/thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <functional>

#include "win32/error.h"
#include "win32/thread_object.h"
#include "win32/thread_state.h"

namespace {

struct StartInfo {
  std::shared_ptr<Kr4ThreadObject> self;
  std::function<DWORD()> body;
  HANDLE closeAtEnd = 0;  // _beginthread's handle
};

// Runs when the thread's body returns or is unwound by ExitThread.
struct EndOfThread {
  HANDLE closeAtEnd;
  ~EndOfThread() {
    if (closeAtEnd) CloseHandle(closeAtEnd);
  }
};

void* RunThread(void* argument) {
  std::unique_ptr<StartInfo> info(static_cast<StartInfo*>(argument));
  // Comes first so that GetCurrentThreadId and ExitThread in the body use the id and object behind
  // the handle instead of making others.
  Kr4AdoptThreadObject(info->self);
  info->self->Started(gettid());
  info->self->WaitWhileSuspended();
  // Declared before the lock, so on return the lock is released before the handle is closed.
  EndOfThread end{info->closeAtEnd};
  DWORD code = info->body();
  std::lock_guard<std::mutex> hold(Kr4WaitLock());
  // Not yet visible: until ~ThreadState calls Finish, a thread that returned 7 still reads as
  // STILL_ACTIVE.
  info->self->SetExitCode(code);
  return nullptr;
}

// Starts a thread running `body`; the handle, or 0 with the error set.
HANDLE Start(SIZE_T stackSize, std::function<DWORD()> body, DWORD flags, bool closeAtEnd,
             DWORD* threadId) {
  auto info = std::make_unique<StartInfo>();
  DWORD id = Kr4NewThreadId();
  info->self = std::make_shared<Kr4ThreadObject>(id, (flags & CREATE_SUSPENDED) ? 1 : 0);
  info->body = std::move(body);
  // The handle exists before the thread, so the thread can close it at its end, and a failure here
  // starts no thread.
  HANDLE handle = Kr4CreateHandle(info->self);
  if (handle == 0) return 0;
  if (closeAtEnd) info->closeAtEnd = handle;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Detached, since waiting goes through the handle's object and nothing joins the pthread.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  size_t defaultSize = 0;
  pthread_attr_getstacksize(&attributes, &defaultSize);
  if (stackSize > defaultSize) pthread_attr_setstacksize(&attributes, stackSize);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, &RunThread, info.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    CloseHandle(handle);
    SetLastError(Kr4ErrorFromErrno(error == EAGAIN ? ENOMEM : error));
    return 0;
  }
  // RunThread owns the info now and may already have freed it, so only the pointer is dropped and
  // the id comes from a local.
  info.release();
  if (threadId) *threadId = id;
  return handle;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Start(
      stackSize, [=] { return start(parameter); }, flags, false, threadId);
}

uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* argument) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return uintptr_t(-1);
  }
  HANDLE handle = Start(
      stackSize,
      [=] {
        start(argument);
        return DWORD(0);
      },
      0, true, nullptr);
  return handle ? uintptr_t(handle) : uintptr_t(-1);
}

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* argument,
                         unsigned flags, unsigned* threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD id = 0;
  HANDLE handle = Start(
      stackSize, [=] { return DWORD(start(argument)); }, flags, false, &id);
  if (handle && threadId) *threadId = id;
  return handle;
}

void ExitThread(DWORD exitCode) {
  std::shared_ptr<Kr4ThreadObject> self = Kr4CurrentThreadObject();
  {
    // This scope closes before pthread_exit, because the thread's end takes the same non-recursive
    // lock in ~ThreadState.
    std::lock_guard<std::mutex> hold(Kr4WaitLock());
    self->SetExitCode(exitCode);
  }
  self.reset();
  pthread_exit(nullptr);
}

void _endthread() { ExitThread(0); }

void _endthreadex(unsigned exitCode) { ExitThread(exitCode); }

DWORD ResumeThread(HANDLE handle) {
  std::shared_ptr<Kr4ThreadObject> thread = Kr4ObjectAs<Kr4ThreadObject>(handle);
  return thread ? thread->Resume() : DWORD(-1);
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  std::shared_ptr<Kr4ThreadObject> thread = Kr4ObjectAs<Kr4ThreadObject>(handle);
  if (!thread || exitCode == nullptr) {
    if (thread) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(Kr4WaitLock());
  *exitCode = thread->ExitCode();
  return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  // The levels have gaps (-15, -2 to 2, 15), so a plain range check would let 7 through. The check
  // precedes the handle lookup, so a bad level is reported even with a bad handle.
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  std::shared_ptr<Kr4ThreadObject> thread = Kr4ObjectAs<Kr4ThreadObject>(handle);
  if (!thread) return FALSE;
  thread->SetPriority(priority);
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  std::shared_ptr<Kr4ThreadObject> thread = Kr4ObjectAs<Kr4ThreadObject>(handle);
  return thread ? thread->Priority() : THREAD_PRIORITY_ERROR_RETURN;
}

DWORD GetThreadId(HANDLE handle) {
  std::shared_ptr<Kr4ThreadObject> thread = Kr4ObjectAs<Kr4ThreadObject>(handle);
  return thread ? thread->Id() : 0;
}

BOOL SwitchToThread() { return sched_yield() == 0; }
