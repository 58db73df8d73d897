/*
 * Measures spans and busy-waits by reading the processor's time-stamp counter. The first
 * constructor measures the tick rate into two process-wide atomics, which the conversions and the
 * static waits then read. Each timer keeps its own stamps and sums up its finished spans.
 */
#include "board_control/timer.h"

#include <x86intrin.h>

#include <atomic>
#include <mutex>

#include "win32/time.h"

namespace {

// Both rates are zero until the first timer has been constructed, and the static waits return at
// once while they are.
std::atomic<int64_t> ticksPerMs{0};
std::atomic<uint32_t> ticksPerUs{0};
constexpr DWORD kCalibrationMs = 500;
constexpr DWORD kCalibrationSleepMs = 480;

void Calibrate() {
  LARGE_INTEGER frequency{}, q0{}, q1{};
  QueryPerformanceFrequency(&frequency);
  const DWORD deadline = GetTickCount() + kCalibrationMs;
  QueryPerformanceCounter(&q0);
  const uint64_t t0 = PreciseTimer::ReadTimeStamp();
  // Only the end of the interval needs to be caught exactly: sleep through most of it.
  Sleep(kCalibrationSleepMs);
  // The signed difference stays right when the 32-bit tick count wraps: with a deadline of 5, a
  // count of 0xFFFFFFFB gives -10, so the loop goes on.
  while (int32_t(GetTickCount() - deadline) < 0) {
  }
  const uint64_t t1 = PreciseTimer::ReadTimeStamp();
  QueryPerformanceCounter(&q1);
  // Dividing by the measured time, not the nominal 500 ms, keeps a late wake-up from skewing the
  // rate.
  const double seconds = double(q1.QuadPart - q0.QuadPart) / double(frequency.QuadPart);
  const double perSecond = double(int64_t(t1 - t0)) / seconds;
  const int64_t perMs = int64_t(perSecond) / 1000;
  ticksPerUs.store(uint32_t(perMs / 1000));
  ticksPerMs.store(perMs);
}

}  // namespace

PreciseTimer::PreciseTimer() {
  // Written once per process, by whichever timer comes first.
  static std::once_flag calibrated;
  // Constructors running at the same time block here until the rates are stored.
  std::call_once(calibrated, Calibrate);
  Reset();
}

void PreciseTimer::Reset() {
  state_ = kReset;
  lastSpan_ = 0;
  total_ = 0;
}

// A Start while running discards the open span, since only Stop adds to the total.
void PreciseTimer::Start() {
  state_ = kRunning;
  startStamp_ = ReadTimeStamp();
}

void PreciseTimer::Stop() {
  stopStamp_ = ReadTimeStamp();
  lastSpan_ = stopStamp_ - startStamp_;
  total_ += lastSpan_;
  state_ = kStopped;
}

uint64_t PreciseTimer::ElapsedTicks() const {
  return state_ == kRunning ? ReadTimeStamp() - startStamp_ : lastSpan_;
}

int64_t PreciseTimer::ElapsedMicroseconds() const { return ToMicroseconds(ElapsedTicks()); }

int64_t PreciseTimer::TotalMicroseconds() const {
  return ToMicroseconds(state_ == kRunning ? total_ + ReadTimeStamp() - startStamp_ : total_);
}

int64_t PreciseTimer::TicksPerMs() { return ticksPerMs.load(); }

uint32_t PreciseTimer::TicksPerMicrosecond() { return ticksPerUs.load(); }

// Uses this timer's own Start and Stop, so the wait replaces the last span and counts towards the
// total.
void PreciseTimer::BusyWaitMs(uint32_t ms) {
  Start();
  const DWORD end = GetTickCount() + ms;
  while (int32_t(GetTickCount() - end) < 0) {
  }
  Stop();
}

void PreciseTimer::WaitMs(uint32_t ms) {
  SpinUntil(ReadTimeStamp() + uint64_t(ms) * uint64_t(TicksPerMs()));
}

void PreciseTimer::WaitMicroseconds(uint32_t us) {
  SpinUntil(ReadTimeStamp() + uint64_t(us) * uint64_t(TicksPerMs() / 1000));
}

uint64_t PreciseTimer::ReadTimeStamp() { return __rdtsc(); }

// A rate that calibration could not measure counts as one tick per millisecond,
// so that a conversion never divides by zero.
int64_t PreciseTimer::ToMicroseconds(uint64_t ticks) {
  const int64_t perMs = TicksPerMs() > 0 ? TicksPerMs() : 1;
  return int64_t(ticks) * 1000 / perMs;
}

void PreciseTimer::SpinUntil(uint64_t stamp) {
  while (int64_t(ReadTimeStamp() - stamp) < 0) _mm_pause();
}
