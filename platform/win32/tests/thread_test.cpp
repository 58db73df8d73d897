/*
 * Checks the thread calls on real threads: the exit codes left by returning and by ending early, a
 * suspended start, the handle that closes itself, and the recorded priority levels. Tests
 * typically start a thread, wait on its handle with a time limit, and then read the exit code,
 * which is final once the handle is signalled. Data shared with a thread goes through atomics,
 * events or the start parameter, so it must outlive the thread.
 */
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "win32/sync.h"
#include "win32/time.h"

namespace {

DWORD ReturnParameter(LPVOID parameter) { return DWORD(reinterpret_cast<uintptr_t>(parameter)); }

std::atomic<int> g_unwound{0};

// The guard's destructor runs only if ExitThread unwinds this frame, so g_unwound shows whether it
// did.
DWORD ExitEarly(LPVOID) {
  struct Unwound {
    ~Unwound() { ++g_unwound; }
  } guard;
  ExitThread(77);
}

unsigned ExStart(void* parameter) {
  // _endthreadex does not return, so a non-null parameter gives code 5 and null gives 6.
  if (parameter) _endthreadex(5);
  return 6;
}

TEST(Thread, ExitCodesFromReturnExitThreadAndEndthreadex) {
  g_unwound = 0;
  struct Case {
    HANDLE handle;
    DWORD code;
  } cases[] = {
      {CreateThread(nullptr, 0, &ReturnParameter, reinterpret_cast<LPVOID>(uintptr_t(42)), 0,
                    nullptr),
       42},
      {CreateThread(nullptr, 0, &ExitEarly, nullptr, 0, nullptr), 77},
      {HANDLE(_beginthreadex(nullptr, 0, &ExStart, reinterpret_cast<void*>(1), 0, nullptr)), 5},
      {HANDLE(_beginthreadex(nullptr, 0, &ExStart, nullptr, 0, nullptr)), 6},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.handle, 0u);
    EXPECT_EQ(WaitForSingleObject(c.handle, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(c.handle, &code));
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(CloseHandle(c.handle));
  }
  EXPECT_EQ(g_unwound, 1);  // ExitThread ran the thread's destructors
}

TEST(Thread, StillActiveUntilEndAndSuspendedUntilResumed) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> ran{false};
  // Lives on the test's stack while the thread reads it, so the test waits for the thread before
  // it returns.
  struct Args {
    HANDLE go;
    std::atomic<bool>* ran;
  } args{go, &ran};
  DWORD id = 0;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Args*>(p);
        *a->ran = true;
        WaitForSingleObject(a->go, INFINITE);
        return GetCurrentThreadId();
      },
      &args, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, 0u);
  EXPECT_EQ(GetThreadId(thread), id);
  Sleep(20);
  EXPECT_FALSE(ran);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
  // The first call takes the suspend count from 1 to 0 and returns the old 1; the second finds 0
  // and changes nothing.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(ResumeThread(thread), 0u);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(thread, 120000), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, id);  // the thread saw its own id
  CloseHandle(thread);
  CloseHandle(go);
}

TEST(Thread, BeginthreadHandleClosesItselfAtTheEnd) {
  // Static, because the lambda must capture nothing to convert to _beginthread's plain function
  // pointer.
  static HANDLE done;
  done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  uintptr_t handle = _beginthread(
      [](void*) {
        SetEvent(done);
        _endthread();
      },
      0, nullptr);
  ASSERT_NE(handle, uintptr_t(-1));
  EXPECT_EQ(WaitForSingleObject(done, 120000), WAIT_OBJECT_0);
  // The handle goes away as the thread ends; only a hang waits two minutes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (GetThreadId(HANDLE(handle)) != 0 && std::chrono::steady_clock::now() < deadline) Sleep(1);
  EXPECT_FALSE(CloseHandle(HANDLE(handle)));
  CloseHandle(done);
}

TEST(Thread, PrioritiesAreRecordedAndNeverFailForValidLevels) {
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, nullptr);
  for (int level : {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_LOWEST,
                    THREAD_PRIORITY_NORMAL}) {
    EXPECT_TRUE(SetThreadPriority(thread, level));
    EXPECT_EQ(GetThreadPriority(thread), level);
  }
  // 7 lies between HIGHEST (2) and TIME_CRITICAL (15) but is not a level, so it is refused and the
  // recorded priority stays as it was.
  EXPECT_FALSE(SetThreadPriority(thread, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetThreadPriority(0x7777777), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  ResumeThread(thread);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
}

}  // namespace
