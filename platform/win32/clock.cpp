/*
 * Implements the Windows sleep, tick, performance counter and calendar calls on POSIX clocks. Tick
 * counts and the performance counter share one monotonic nanosecond reading, scaled to their
 * units, so setting the system clock does not make them jump. Calendar and file times read the
 * wall clock instead and do follow such changes.
 */
#include <sched.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "win32/time.h"

namespace {

uint64_t MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds are widened before the multiplication, so the product is formed in 64 bits: 2 s
  // and 5 ns give 2000000005.
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// The wall clock now, broken down by `breakDown` (local or UTC).
void FillSystemTime(tm* (*breakDown)(const time_t*, tm*), LPSYSTEMTIME time) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts;
  breakDown(&now.tv_sec, &parts);
  // tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and months
  // from 1.
  time->wYear = WORD(parts.tm_year + 1900);
  time->wMonth = WORD(parts.tm_mon + 1);
  time->wDayOfWeek = WORD(parts.tm_wday);
  time->wDay = WORD(parts.tm_mday);
  time->wHour = WORD(parts.tm_hour);
  time->wMinute = WORD(parts.tm_min);
  time->wSecond = WORD(parts.tm_sec);
  time->wMilliseconds = WORD(now.tv_nsec / 1000000);
}

}  // namespace

void Sleep(DWORD milliseconds) {
  // Zero gives up the processor without a timed wait.
  if (milliseconds == 0) sched_yield();
  else std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ULONGLONG GetTickCount64() { return MonotonicNanoseconds() / 1000000u; }

// Keeps the low 32 bits, so the value wraps to 0 after about 49.7 days. Intervals stay right
// across one wrap if they are subtracted as unsigned values.
DWORD GetTickCount() { return DWORD(GetTickCount64()); }

DWORD timeGetTime() { return GetTickCount(); }

MMRESULT timeBeginPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

MMRESULT timeEndPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  // One count is 100 ns, which must agree with the 10000000 counts per second reported by
  // QueryPerformanceFrequency.
  count->QuadPart = LONGLONG(MonotonicNanoseconds() / 100u);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = 10000000;
  return TRUE;
}

void GetLocalTime(LPSYSTEMTIME time) { FillSystemTime(&localtime_r, time); }

void GetSystemTime(LPSYSTEMTIME time) { FillSystemTime(&gmtime_r, time); }

FILETIME Kr4FileTimeFromTimespec(const timespec& time) {
  // One second after the start of 1970 becomes 116444736010000000. The sum is then split into the
  // low and high 32-bit halves of FILETIME.
  constexpr uint64_t kUnixEpochIn1601 = 116444736000000000u;  // 100-ns units from 1601 to 1970
  uint64_t ticks =
      kUnixEpochIn1601 + uint64_t(time.tv_sec) * 10000000u + uint64_t(time.tv_nsec) / 100u;
  return FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  *time = Kr4FileTimeFromTimespec(now);
}
