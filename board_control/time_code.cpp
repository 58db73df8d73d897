/*
 * Converts frame numbers to and from milliseconds and BCD time code, and periods to and from
 * nanoseconds, in integer arithmetic on a rate kept as a fraction. A caller gets the rate from the
 * video standard and passes it to every conversion, so there is no shared state. A denominator
 * other than 1 also switches the time code to drop-frame counting.
 */
#include "board_control/time_code.h"

#include "framework/aux_time.h"

namespace boardctl {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

bool DropFrame(FrameRate rate) { return rate.d != 1; }

// Packs the lowest decimal digits into nibbles and drops higher ones: 59 with two digits gives
// 0x59, 123 gives 0x23.
int64_t Bcd(int64_t value, int digits) {
  int64_t packed = 0;
  for (int i = 0; i < digits; ++i, value /= 10) packed |= (value % 10) << (4 * i);
  return packed;
}

}  // namespace

FrameRate FrameRateOfStandard(long standard) {
  if ((standard >> 8) == 1) return {30000, 1001};
  return {25, 1};
}

int64_t FramesToMilliseconds(FrameRate rate, int64_t frames) {
  return frames * 1000 * rate.d / rate.n;
}

// Wide enough for any 32-bit frame number at the NTSC rate.
int64_t FramesToUnits(FrameRate rate, int64_t frames) {
  return int64_t(__int128(frames) * 10000000 * rate.d / rate.n);
}

// Wide products: nanoseconds times 30000 pass 64 bits after some 85 hours.
int64_t WholePeriods(FrameRate rate, int64_t nanoseconds) {
  if (nanoseconds <= 0) return 0;
  return int64_t(__int128(nanoseconds) * rate.n / (__int128(rate.d) * kNanosecondsPerSecond));
}

int64_t PeriodsToNanoseconds(FrameRate rate, int64_t periods) {
  return int64_t(__int128(periods) * rate.d * kNanosecondsPerSecond / rate.n);
}

int64_t MillisecondsToFrames(FrameRate rate, int64_t ms) {
  // Rounds up to thousandths of a frame, then down to whole frames. At the NTSC rate 33 ms gives
  // 990 and so frame 0, while 34 ms gives 1019 and so frame 1.
  return ((ms * rate.n + rate.d - 1) / rate.d) / 1000;
}

int64_t FramesToTimeCode(FrameRate rate, int64_t frames) {
  int64_t f = frames;
  if (DropFrame(rate)) {
    const int64_t m1 = f * rate.d / rate.n / 60;
    // The minute is first estimated from the raw count, then found again with the skipped labels
    // added. Frame 1798 becomes 00:00:59:29 and frame 1799 becomes 00:01:00:02.
    const int64_t f2 = f + 2 * m1 - 2 * (m1 / 10);
    const int64_t s2 = f2 * rate.d / rate.n;
    f = f + 2 * (s2 / 60) - 2 * (s2 / 600);
  }
  const int64_t secs = f * rate.d / rate.n;
  const int64_t ff = f - (secs * rate.n + rate.d - 1) / rate.d;
  const int64_t ss = secs - (secs / 60) * 60;
  const int64_t tm = secs / 60;
  const int64_t hh = tm / 60;
  const int64_t mm = tm - hh * 60;
  return Bcd(ff, 2) | Bcd(ss, 2) << 8 | Bcd(mm, 2) << 16 | Bcd(hh, 5) << 24;
}

int64_t TimeCodeToFrames(FrameRate rate, int64_t timeCode) {
  const int64_t ff = TimeCodeField(timeCode, 0, 2);
  const int64_t ss = TimeCodeField(timeCode, 8, 2);
  const int64_t mm = TimeCodeField(timeCode, 16, 2);
  const int64_t hh = TimeCodeField(timeCode, 24, 5);
  const int64_t tm = hh * 60 + mm;
  const int64_t seconds = tm * 60 + ss;
  int64_t frames = ff + (seconds * rate.n + rate.d - 1) / rate.d;
  // Takes out two labels per minute except each tenth: ten minutes remove 20 - 2 = 18.
  if (DropFrame(rate)) frames -= 2 * tm - 2 * (tm / 10);
  return frames;
}

}  // namespace boardctl
