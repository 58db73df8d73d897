// Frame, millisecond and BCD time-code conversions at the frame rate of a video
// standard. Free functions, so that any device control can answer IAuxTime.
#pragma once

#include <cstdint>

namespace boardctl {

// Frames per second as N / D.
struct FrameRate {
  int64_t n;
  int64_t d;
};

// 30000/1001 for the NTSC group (bits above the low 8 equal 0x100), else 25/1.
FrameRate FrameRateOfStandard(long standard);

int64_t FramesToMilliseconds(FrameRate rate, int64_t frames);
// The start of a frame in 100-ns units, truncated.
int64_t FramesToUnits(FrameRate rate, int64_t frames);
int64_t MillisecondsToFrames(FrameRate rate, int64_t ms);
// The whole periods in a span of nanoseconds (none in a negative one), and the time of
// `periods` periods in nanoseconds, truncated: exact for any span a run may last (a week's).
int64_t WholePeriods(FrameRate rate, int64_t nanoseconds);
int64_t PeriodsToNanoseconds(FrameRate rate, int64_t periods);
// Time code: BCD frames, seconds, minutes and five hour digits in nibbles from bit 0;
// drop-frame counting at the NTSC rate.
int64_t FramesToTimeCode(FrameRate rate, int64_t frames);
int64_t TimeCodeToFrames(FrameRate rate, int64_t timeCode);

}  // namespace boardctl
