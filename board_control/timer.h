// A busy-waiting timer on the processor's time-stamp counter. The first timer
// of the process calibrates the counter against the performance counter (for
// half a second); every later one shares that rate.
#pragma once

#include <cstdint>

class PreciseTimer {
 public:
  PreciseTimer();

  void Reset();
  void Start();
  void Stop();
  // While running, the time since Start; otherwise the last span.
  uint64_t ElapsedTicks() const;
  int64_t ElapsedMicroseconds() const;
  // The spans of every Start/Stop pair, with the running one.
  int64_t TotalMicroseconds() const;

  static int64_t TicksPerMs();
  static uint32_t TicksPerMicrosecond();

  // Spins (Start, Stop) until the tick count has advanced ms.
  void BusyWaitMs(uint32_t ms);
  static void WaitMs(uint32_t ms);
  static void WaitMicroseconds(uint32_t us);
  static uint64_t ReadTimeStamp();

 private:
  enum State : int32_t { kReset = 0, kRunning = 1, kStopped = 2 };
  static int64_t ToMicroseconds(uint64_t ticks);
  static void SpinUntil(uint64_t stamp);

  int32_t state_ = kReset;
  uint64_t startStamp_ = 0;
  uint64_t stopStamp_ = 0;
  uint64_t lastSpan_ = 0;
  uint64_t total_ = 0;
};
