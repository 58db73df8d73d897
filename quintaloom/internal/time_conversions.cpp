/*
 * Converts between frame counts, milliseconds and BCD time codes in integer arithmetic, with the
 * line standard choosing the rate. Time codes at 525 lines go through drop-frame labels, which one
 * direction adds and the other takes out again.
 */
#include "quintaloom/internal/time_conversions.h"

#include "framework/aux_time.h"

namespace quint {
namespace {

// Frame duration M / D seconds, and F, the frames in two seconds.
struct Rate {
  int64_t m, d, f;
};

Rate RateOf(long lineStandard) {
  return Is525Lines(lineStandard) ? Rate{2002, 60000, 60} : Rate{2, 50, 50};
}

// Ten-minute blocks of 17982 frames; the first two labels of every other minute are skipped.
int64_t DropFrameLabels(int64_t f) {
  // Frame 1800 has rest 1800, so one pair of labels is skipped and it becomes 1802, shown as
  // 00:01:00:02.
  const int64_t blocks = f / 17982;
  const int64_t rest = f - 17982 * blocks;
  f += 18 * blocks;
  if (rest >= 2) f += 2 * ((rest - 2) / 1798);
  return f;
}

}  // namespace

bool Is525Lines(long lineStandard) { return (lineStandard & ~0xFFL) == kLines525; }

int64_t FramesToMilliseconds(long lineStandard, int64_t frames) {
  const Rate r = RateOf(lineStandard);
  return (frames * r.m * 1000 + r.d - 1) / r.d;
}

int64_t MillisecondsToFrames(long lineStandard, int64_t ms) {
  const Rate r = RateOf(lineStandard);
  // Undoes the rounding up of FramesToMilliseconds: one 525-line frame gives 34 ms, which comes
  // back as 1019 / 1000 = 1 frame.
  return ((ms * r.d + r.m - 1) / r.m) / 1000;
}

int64_t FramesToTimeCode(long lineStandard, int64_t frames) {
  const Rate r = RateOf(lineStandard);
  const int64_t f = Is525Lines(lineStandard) ? DropFrameLabels(frames) : frames;
  // f counts frames in two seconds, so 2 * f / r.f is whole seconds: 3604 / 60 = 60 for label
  // 1802.
  const int64_t s = 2 * f / r.f;
  const int64_t ff = f - (r.f * s) / 2;
  const int64_t m = s / 60, h = m / 60;
  const int64_t digits[] = {(h / 10000) % 10,
                            (h / 1000) % 10,
                            (h / 100) % 10,
                            (h / 10) % 10,
                            h % 10,
                            (m - 60 * h) / 10,
                            (m - 60 * h) % 10,
                            (s - 60 * m) / 10,
                            (s - 60 * m) % 10,
                            ff / 10,
                            ff % 10};
  int64_t code = 0;
  for (int64_t digit : digits) code = (code << 4) | (digit & 0xF);
  return code;
}

int64_t TimeCodeToFrames(long lineStandard, int64_t timeCode) {
  const Rate r = RateOf(lineStandard);
  const int64_t h = TimeCodeField(timeCode, 24, 5);
  const int64_t m = 60 * h + TimeCodeField(timeCode, 16, 2);
  const int64_t s = 60 * m + TimeCodeField(timeCode, 8, 2);
  int64_t frames = (s * r.f) / 2 + TimeCodeField(timeCode, 0, 2);
  // Two labels go for each minute except every tenth: 00:01:00:02 is 1802 - 2 * (1 - 0) = 1800.
  if (Is525Lines(lineStandard)) frames -= 2 * (m - m / 10);
  return frames;
}

}  // namespace quint
