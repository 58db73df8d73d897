// Frame, millisecond and BCD time-code conversions of the MPEG-4 encoder component at the
// frame rate of its video input: 25 frames/s for 625-line video, 30000/1001 with drop-frame
// time codes for 525-line video. The line standard is 525-line when its value with the low
// 8 bits cleared is 0x100. All divisions round toward zero.
#pragma once

#include <cstdint>

namespace quint {

inline constexpr long kLines625 = 0;
inline constexpr long kLines525 = 0x100;

bool Is525Lines(long lineStandard);

// Rounded up: frames x 40 at 625 lines, frames x 1001 / 30 at 525.
int64_t FramesToMilliseconds(long lineStandard, int64_t frames);
int64_t MillisecondsToFrames(long lineStandard, int64_t ms);
// Eleven BCD digits from bit 0: frames, seconds, minutes, five of hours (not wrapped at 24).
int64_t FramesToTimeCode(long lineStandard, int64_t frames);
int64_t TimeCodeToFrames(long lineStandard, int64_t timeCode);

}  // namespace quint
