/*
 * Looks up the stream's frame rate code and the time code rate by the whole part of a picture
 * rate, giving 0 when no row matches.
 */
#include "mpeg_video_encoder/syntax/picture_rate.h"

namespace venc {
namespace {

struct RateRow {
  int whole;
  int code;
  int timeCodeRate;
};

// A rate of 23.976 truncates to 23, so it gets code 1 and counts at 24.
constexpr RateRow kRates[] = {
    {23, 1, 24}, {24, 2, 24}, {25, 3, 25}, {29, 4, 30},
    {30, 5, 30}, {50, 6, 50}, {59, 7, 60}, {60, 8, 60},
};

const RateRow* Find(float pictureRate) {
  if (!(pictureRate >= 1.0f && pictureRate < 61.0f))  // also refuses NaN
    return nullptr;
  const int whole = static_cast<int>(pictureRate);
  for (const RateRow& row : kRates)
    if (row.whole == whole) return &row;
  return nullptr;
}

}  // namespace

int FrameRateCode(float pictureRate) {
  const RateRow* row = Find(pictureRate);
  return row ? row->code : 0;
}

int TimeCodeRate(float pictureRate) {
  const RateRow* row = Find(pictureRate);
  return row ? row->timeCodeRate : 0;
}

}  // namespace venc
