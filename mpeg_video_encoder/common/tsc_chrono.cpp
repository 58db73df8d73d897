/*
 * Measures elapsed time with the processor's time-stamp counter, scaled by a rate found once by
 * comparing it with the monotonic clock. Start must precede ElapsedMicroseconds, which subtracts
 * the stamp it stores.
 */
#include "mpeg_video_encoder/common/tsc_chrono.h"

#include <x86intrin.h>

#include <ctime>

namespace venc {
namespace {

std::uint64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// Counts ticks over 20 ms of the monotonic clock.
std::uint32_t Calibrate() {
  const std::uint64_t clockStart = MonotonicNanoseconds();
  const std::uint64_t tickStart = __rdtsc();
  std::uint64_t clockNow = clockStart;
  while (clockNow - clockStart < 20000000u) clockNow = MonotonicNanoseconds();
  const std::uint64_t ticks = __rdtsc() - tickStart;
  // 60,000,000 ticks in 20,000,000 ns give 3000 per microsecond. A result of 0 becomes 1 because
  // it is used as a divisor.
  const std::uint64_t perMicrosecond = ticks * 1000u / (clockNow - clockStart);
  return perMicrosecond == 0 ? 1u : static_cast<std::uint32_t>(perMicrosecond);
}

}  // namespace

std::uint32_t TscChrono::MeasuredTicksPerMicrosecond() {
  // The first call busy-waits about 20 ms; later ones return the stored value.
  static const std::uint32_t measured = Calibrate();
  return measured;
}

TscChrono::TscChrono(std::uint32_t reportedTicksPerMicrosecond)
    : reported_(reportedTicksPerMicrosecond) {}

void TscChrono::Start() { startStamp_ = __rdtsc(); }

std::uint64_t TscChrono::ElapsedMicroseconds() {
  // Divides by the measured rate, so a reported speed does not distort real time.
  return (__rdtsc() - startStamp_) / MeasuredTicksPerMicrosecond();
}

std::uint32_t TscChrono::TicksPerMicrosecond() {
  return reported_ != 0 ? reported_ : MeasuredTicksPerMicrosecond();
}

}  // namespace venc
