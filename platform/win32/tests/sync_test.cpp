/*
 * Tests waiting and locking across real threads: events, mutexes, semaphores, waits on several
 * objects, critical sections, interlocked operations and thread-local slots. A zero timeout serves
 * as a probe for whether an object is signalled, but a successful probe also consumes auto-reset
 * events, semaphore counts and mutex levels, so the order of the checks matters. Helper threads
 * are joined before the objects they use go away. Long timeouts are only a ceiling for a wake-up
 * that got lost, while short ones are meant to expire.
 */
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "win32/thread.h"
#include "win32/time.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Closes a handle at the end of a test.
struct Handle {
  // Zero is what a failed create returns, and the destructor skips it. Keep one Handle per value,
  // since a second would close it again.
  HANDLE value;
  explicit Handle(HANDLE h) : value(h) {}
  ~Handle() {
    if (value) CloseHandle(value);
  }
  operator HANDLE() const { return value; }
};

TEST(Event, AutoResetReleasesOneWaitManualResetStays) {
  // The second argument selects manual reset and the third the initial state, so this event starts
  // set and the next one starts clear.
  Handle autoEvent(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  Handle manual(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ASSERT_NE(autoEvent, 0u);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST(Event, SetFromAnotherThreadWakesWaiterAndTimeoutIsKept) {
  Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 60), WAIT_TIMEOUT);
  // The bound lies a little under the 60 ms timeout to leave room for timer rounding.
  EXPECT_GE(ElapsedMs(start), 55);

  std::thread setter([&] {
    Sleep(20);
    SetEvent(event);
  });
  start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 120000), WAIT_OBJECT_0);
  // The wait would last 120 seconds if SetEvent failed to wake it, so finishing in under 60 tells
  // the two cases apart even on a slow machine.
  EXPECT_LT(ElapsedMs(start), 60000);  // woken, not timed out
  setter.join();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // taken by the wait
}

TEST(Event, AutoResetWakesExactlyOneOfManyWaiters) {
  Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  Handle stop(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      HANDLE both[] = {event, stop};
      // Index 0 is the event under test and index 1 the stop signal, so only threads that took the
      // event are counted.
      if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) ++woken;
    });
  // The pause lets the threads reach their wait, but the result does not hang on it. If none is
  // waiting yet, the event stays set until the first one takes it.
  Sleep(20);
  SetEvent(event);
  Sleep(30);
  // The stop event is manual reset, so this one call frees all the remaining waiters.
  SetEvent(stop);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 1);
}

TEST(Mutex, RecursiveForOwnerAndTimesOutForOthers) {
  // Created already owned by this thread, so the wait below raises the level to two and two
  // releases are needed.
  Handle mutex(CreateMutexA(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // second level
  // Ownership belongs to a thread, so a wait from this thread would succeed again. Contention has
  // to come from another one.
  std::thread other([&] {
    auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(mutex, 50), WAIT_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 45);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  });
  other.join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  // One of two levels has been released, so the mutex must still be closed to others.
  std::thread stillHeld([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT); });
  stillHeld.join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  // The level is back to zero, and a release without ownership fails even for the former owner.
  EXPECT_FALSE(ReleaseMutex(mutex));
  std::thread free([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  free.join();
}

TEST(Mutex, WaiterGetsItWhenReleasedAndAbandonedWhenOwnerEnds) {
  Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
  Handle taken(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Handle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::thread owner([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    SetEvent(taken);
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(mutex);
  });
  // Waiting for this signal guarantees that the other thread owns the mutex before it is told to
  // let go.
  WaitForSingleObject(taken, INFINITE);
  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(mutex, 120000), WAIT_OBJECT_0);
  owner.join();
  EXPECT_TRUE(ReleaseMutex(mutex));

  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  }).join();  // ends owning it
  // WAIT_ABANDONED still hands over the mutex, so it has to be released like any other successful
  // wait.
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // abandoned only once
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(WaitMultiple, AnyGivesLowestSignalledIndex) {
  Handle a(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  Handle b(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  Handle c(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  HANDLE all[] = {a, b, c};
  // Both b and c are set, and the wait takes only b, the lower index. The next wait finds c still
  // set, and the third finds nothing because both events reset themselves.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  auto start = Clock::now();
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 40), WAIT_TIMEOUT);
  EXPECT_GE(ElapsedMs(start), 35);
  std::thread setter([&] {
    Sleep(20);
    SetEvent(c);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 120000), WAIT_OBJECT_0 + 2);
  setter.join();
}

TEST(WaitMultiple, AllTakesEverythingAtOnceOrNothing) {
  Handle a(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  Handle b(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
  HANDLE all[] = {a, b, mutex};
  auto start = Clock::now();
  // Event b is clear, so the whole wait fails although a and the mutex are available.
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 40), WAIT_TIMEOUT);
  EXPECT_GE(ElapsedMs(start), 35);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // a was not taken by the failed wait
  // The probe above consumed a, so it must be set again before the next wait for all.
  SetEvent(a);

  std::thread setter([&] {
    Sleep(20);
    SetEvent(b);
  });
  // A wait for all returns WAIT_OBJECT_0 with no index. It takes all three objects together: both
  // events are clear afterwards and this thread owns the mutex.
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 120000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT); }).join();  // we own it
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(WaitMultiple, AllWaitsForMutexHeldElsewhere) {
  // Manual reset keeps this event set through both waits, so the mutex alone decides their
  // outcome.
  Handle event(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
  Handle taken(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Handle checked(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // The owner keeps the mutex until the timed-out wait is over, however slow the machine.
  std::thread owner([&] {
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(taken);
    WaitForSingleObject(checked, INFINITE);
    // The delay gives the second wait time to start while the mutex is still held, so that the
    // release has to wake it.
    Sleep(20);
    ReleaseMutex(mutex);
  });
  WaitForSingleObject(taken, INFINITE);
  HANDLE all[] = {event, mutex};
  EXPECT_EQ(WaitForMultipleObjects(2, all, TRUE, 5), WAIT_TIMEOUT);
  SetEvent(checked);
  EXPECT_EQ(WaitForMultipleObjects(2, all, TRUE, 120000), WAIT_OBJECT_0);
  owner.join();
  // The successful wait for all made this thread the owner.
  ReleaseMutex(mutex);
}

TEST(WaitMultiple, BadArgumentsFail) {
  Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  // The same object twice is refused when waiting for all, but allowed when waiting for any, as
  // the last check shows.
  HANDLE twice[] = {event, event};
  HANDLE bad[] = {event, 0xABCDEF};
  struct Case {
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  } cases[] = {
      {2, twice, TRUE, ERROR_INVALID_PARAMETER},
      {0, twice, FALSE, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, twice, FALSE, ERROR_INVALID_PARAMETER},
      {2, bad, FALSE, ERROR_INVALID_HANDLE},
  };
  // The case above the maximum claims more handles than its array holds, so the count must be
  // rejected before any handle is read.
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0),
            WAIT_TIMEOUT);  // allowed when waiting for any
}

TEST(Semaphore, CountsAndRefusesPostsAboveMaximum) {
  Handle semaphore(CreateSemaphoreA(nullptr, 1, 2, nullptr));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  // The count goes from 0 to its maximum of 2, and the previous value, 0, is handed back.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 0);
  SetLastError(0);
  // One more post would make 3. The refusal leaves the count at 2, as the two successful waits
  // below show.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  // An initial count above the maximum is refused, and a failed create gives zero, not
  // INVALID_HANDLE_VALUE.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(NamedObjects, SecondCreateOpensTheSameObject) {
  Handle first(CreateEventA(nullptr, TRUE, FALSE, "kr4-test-event"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  Handle second(CreateEventW(nullptr, TRUE, FALSE, u"kr4-test-event"));
  // The call succeeds, and only the last error tells that the object existed before. Narrow and
  // wide calls share the names.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);
  SetEvent(first);
  // The handles differ but name one event, so setting it through the first is visible through the
  // second.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "kr4-test-event"), 0u);  // another kind
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(CriticalSection, RecursiveAndExclusive) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); }).join();
  // Two successful entries, one of them by TryEnter, need two leaves before another thread can get
  // in.
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  std::thread([&] {
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    LeaveCriticalSection(&section);
  }).join();
  DeleteCriticalSection(&section);
}

TEST(Interlocked, ResultsAsOnWindows) {
  LONG value = 5;
  // Increment and decrement return the new value. The exchange calls return the old one: adding 3
  // to 5 returns 5 and leaves 8, which the next exchange returns while storing 1.
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 5);
  EXPECT_EQ(InterlockedExchange(&value, 1), 8);
  EXPECT_EQ(InterlockedCompareExchange(&value, 7, 2), 1);  // no match: unchanged
  EXPECT_EQ(InterlockedCompareExchange(&value, 7, 1), 1);
  EXPECT_EQ(value, 7);
  LONG counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
    });
  for (auto& t : threads) t.join();
  // Four threads with 10000 increments each must give the exact sum. Any lost update would make it
  // smaller.
  EXPECT_EQ(counter, 40000);
}

TEST(ThreadLocalStorage, EachThreadHasItsOwnSlot) {
  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int mine = 1, theirs = 2;
  EXPECT_TRUE(TlsSetValue(slot, &mine));
  std::thread([&] {
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    // Null is also a value that can be stored, so a successful read clears the last error to tell
    // an empty slot from a failed call.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    TlsSetValue(slot, &theirs);
    EXPECT_EQ(TlsGetValue(slot), &theirs);
  }).join();
  // The other thread stored its own pointer in the same slot, which must not change the one seen
  // here.
  EXPECT_EQ(TlsGetValue(slot), &mine);
  EXPECT_TRUE(TlsFree(slot));
}

}  // namespace
