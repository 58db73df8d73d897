// Clocks, sleeping and multimedia timer callbacks.
#pragma once

#include <ctime>

#include "win32/types.h"

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// 100-ns units since 1601-01-01 UTC.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

// Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD milliseconds);

// Milliseconds of the monotonic clock; the 32-bit forms wrap as on Windows.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD timeGetTime();

typedef UINT MMRESULT;
#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u
#define MMSYSERR_INVALPARAM 11u
// The clock here is always fine-grained; the calls only check their argument.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

// Counts at 10 MHz on the monotonic clock.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);
FILETIME Kr4FileTimeFromTimespec(const timespec& time);

// Multimedia timer: callbacks run one at a time on one timer thread.
typedef void (*LPTIMECALLBACK)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                               DWORD_PTR reserved2);
#define TIME_ONESHOT 0x0000u
#define TIME_PERIODIC 0x0001u
#define TIME_CALLBACK_FUNCTION 0x0000u
#define TIME_CALLBACK_EVENT_SET 0x0010u
#define TIME_KILL_SYNCHRONOUS 0x0100u
// Calls `callback` after `delay` ms (then every `delay` ms when periodic); with
// TIME_CALLBACK_EVENT_SET, `callback` is an event handle (cast) that is set instead.
// Returns the timer's id, or 0 for a zero delay or a null callback.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
                      UINT flags);
// Stops a timer; waits for a callback of it that is running, unless called from
// that callback. MMSYSERR_INVALPARAM for an unknown (or ended one-shot) timer.
MMRESULT timeKillEvent(UINT timerId);
