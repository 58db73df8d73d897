/*
 * Checks the clocks, MulDiv and the multimedia timers against real time. The clock tests compare
 * readings around a Sleep or with the C library, with margins for rounding and scheduling. The
 * timer tests let callbacks report back through atomics and events, usually reached through the
 * user argument. A timer must therefore have ended or been killed before its test's locals go
 * away.
 */
#include "win32/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include "win32/sync.h"

namespace {

TEST(Clock, TicksAndCounterAdvanceWithSleep) {
  LARGE_INTEGER frequency, before, after;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 10000000);
  DWORD tick = GetTickCount();
  DWORD mm = timeGetTime();
  QueryPerformanceCounter(&before);
  Sleep(30);
  QueryPerformanceCounter(&after);
  // Unsigned subtraction stays right when the 32-bit count wraps during the sleep; 29 instead of
  // 30 allows for rounding to whole milliseconds.
  EXPECT_GE(GetTickCount() - tick, 29u);
  EXPECT_GE(timeGetTime() - mm, 29u);
  // At 10 MHz, 30 ms is 300000 counts; the bound allows 1 ms less.
  EXPECT_GE(after.QuadPart - before.QuadPart, 290000);
  EXPECT_LT(after.QuadPart - before.QuadPart, 5 * frequency.QuadPart);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
}

TEST(Clock, WallClockMatchesTheCLibrary) {
  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  time_t now = time(nullptr);
  tm parts;
  gmtime_r(&now, &parts);
  EXPECT_EQ(utc.wYear, parts.tm_year + 1900);
  EXPECT_GE(utc.wMonth, 1);
  EXPECT_LE(utc.wMonth, 12);
  EXPECT_LT(utc.wMilliseconds, 1000);
  EXPECT_LE(local.wHour, 23);
  FILETIME file;
  GetSystemTimeAsFileTime(&file);
  uint64_t ticks = (uint64_t(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  // Ticks of 100 ns divided by 10000000 give seconds since 1601, and 11644473600 is the number of
  // seconds from there to 1970, where time() starts.
  EXPECT_NEAR(double(ticks / 10000000u - 11644473600u), double(now), 2.0);
}

TEST(MulDiv, RoundsAndReportsOverflow) {
  struct Case {
    // The last row's product, 110592000000000, needs more than 32 bits although its quotient fits,
    // so the row fails if the product is cut short.
    int a, b, c, result;
  } cases[] = {
      {10, 3, 4, 8},    // 7.5 rounds up
      {-10, 3, 4, -8},  // and away from zero
      {10, -3, 4, -8}, {7, 1, 2, 4},
      {1, 1, 3, 0},    {2000000000, 2, 1, -1},  // does not fit
      {5, 5, 0, -1},   {1382400, 80000000, 400000, 276480000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
}

// Sleeps in 1 ms steps until done() holds; only a hang takes two minutes.
template <class Done>
void SleepUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done() && std::chrono::steady_clock::now() < deadline) Sleep(1);
}

struct Counter {
  std::atomic<int> calls{0};
  std::atomic<UINT> id{0};
};

void CountCall(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* counter = reinterpret_cast<Counter*>(user);
  // The id is stored before the count rises, so a test that has seen a call also sees the id.
  counter->id = id;
  ++counter->calls;
}

TEST(MultimediaTimer, PeriodicAndOneShot) {
  Counter periodic, once;
  MMRESULT p = timeSetEvent(5, 1, &CountCall, DWORD_PTR(&periodic), TIME_PERIODIC);
  MMRESULT o = timeSetEvent(5, 1, &CountCall, DWORD_PTR(&once), TIME_ONESHOT);
  ASSERT_NE(p, 0u);
  ASSERT_NE(o, 0u);
  EXPECT_NE(p, o);
  SleepUntil([&] { return periodic.calls >= 4; });
  EXPECT_EQ(timeKillEvent(p), TIMERR_NOERROR);
  int afterKill = periodic.calls;
  EXPECT_GE(afterKill, 4);
  EXPECT_EQ(periodic.id, p);
  Sleep(30);
  EXPECT_EQ(periodic.calls, afterKill);  // no call after the kill returned
  EXPECT_EQ(once.calls, 1);
  EXPECT_EQ(timeKillEvent(o), MMSYSERR_INVALPARAM);  // a one-shot timer ends by itself
  EXPECT_EQ(timeKillEvent(p), MMSYSERR_INVALPARAM);
  EXPECT_EQ(timeSetEvent(0, 0, &CountCall, 0, TIME_ONESHOT), 0u);
}

std::atomic<bool> g_callbackDone{false};

void SlowCall(UINT, UINT, DWORD_PTR started, DWORD_PTR, DWORD_PTR) {
  SetEvent(HANDLE(started));
  // Keeps the callback running while the test, woken by the event, calls timeKillEvent;
  // g_callbackDone is sure to be true afterwards only if the kill waited.
  Sleep(50);
  g_callbackDone = true;
}

TEST(MultimediaTimer, KillWaitsForRunningCallback) {
  HANDLE started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  MMRESULT timer = timeSetEvent(1, 1, &SlowCall, DWORD_PTR(started), TIME_PERIODIC);
  ASSERT_EQ(WaitForSingleObject(started, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(timeKillEvent(timer), TIMERR_NOERROR);
  EXPECT_TRUE(g_callbackDone);
  CloseHandle(started);
}

void KillSelf(UINT id, UINT, DWORD_PTR result, DWORD_PTR, DWORD_PTR) {
  // Adds 1 so that success (0) is stored as 1 and differs from the initial 0, which means not yet
  // called; a failure with MMSYSERR_INVALPARAM (11) would store 12.
  reinterpret_cast<std::atomic<MMRESULT>*>(result)->store(timeKillEvent(id) + 1);
}

TEST(MultimediaTimer, CallbackMayKillItsOwnTimerAndEventsCanBeSet) {
  std::atomic<MMRESULT> result{0};
  timeSetEvent(2, 1, &KillSelf, DWORD_PTR(&result), TIME_PERIODIC);
  SleepUntil([&] { return result != 0; });
  EXPECT_EQ(result, TIMERR_NOERROR + 1);

  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  MMRESULT timer = timeSetEvent(2, 1, reinterpret_cast<LPTIMECALLBACK>(uintptr_t(event)), 0,
                                TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
  ASSERT_NE(timer, 0u);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  CloseHandle(event);
}

}  // namespace
