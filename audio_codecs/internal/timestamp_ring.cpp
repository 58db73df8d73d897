/*
 * Maps byte positions at the input and the output of a transcoder onto one intermediate PCM scale
 * and keeps marks of position and time on it. The input side stores marks with AddMark; the output
 * side asks TimeAt, which finds the neighbouring marks and interpolates or extrapolates. Marks
 * hold positions that are already mapped, so the three rates must be set before the first mark is
 * added. Until Allocate has created the ring, AddMark returns false and TimeAt returns -1.
 */
#include "audio_codecs/internal/timestamp_ring.h"

#include <cmath>
#include <limits>
#include <new>

namespace audio {
namespace {

// Truncation toward zero that stays defined for infinities, NaN and huge values
// (a zero rate or frame size would otherwise make the conversion undefined).
int64_t Truncate(double value) {
  if (std::isnan(value)) return 0;
  // The limit lies just below 2^63, about 9.223e18, so a value that passes both tests fits the
  // cast.
  constexpr double kLimit = 9.2e18;
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// Whole frames of the stream, then their share of the intermediate PCM.
int64_t MapPosition(int64_t position, double frameBytes, double bitRate,
                    double intermediateBitRate) {
  double bytes = static_cast<double>(Truncate(static_cast<double>(position) * frameBytes));
  double frames = static_cast<double>(Truncate(bytes / frameBytes));
  return Truncate(frames / bitRate * intermediateBitRate);
}

}  // namespace

void TimestampRing::SetInputRate(double bitRate, double frameBytes) {
  inputBitRate_ = bitRate;
  inputFrameBytes_ = frameBytes;
  Allocate();
}

void TimestampRing::SetOutputRate(double bitRate, double frameBytes) {
  outputBitRate_ = bitRate;
  outputFrameBytes_ = frameBytes;
  Allocate();
}

void TimestampRing::SetIntermediateRate(double bitRate) { intermediateBitRate_ = bitRate; }

void TimestampRing::Allocate() {
  // Both rate setters call this; the second one creates the ring, and later rate changes keep its
  // marks.
  if (marks_ || inputBitRate_ == 0 || outputBitRate_ == 0) return;
  marks_.reset(new (std::nothrow) Mark[kCapacity]);
  if (!marks_) return;
  capacity_ = kCapacity;
  marks_[0] = {0, 0};
  marked_ = -1;
  newest_ = 0;
  oldest_ = 0;
}

int64_t TimestampRing::MapInputPosition(int64_t position) const {
  return MapPosition(position, inputFrameBytes_, inputBitRate_, intermediateBitRate_);
}

int64_t TimestampRing::MapOutputPosition(int64_t position) const {
  return MapPosition(position, outputFrameBytes_, outputBitRate_, intermediateBitRate_);
}

bool TimestampRing::AddMark(int64_t time, int64_t inputPosition) {
  if (!marks_) return false;
  int64_t position = MapInputPosition(inputPosition);
  const Mark& newest = At(newest_);
  if (time < newest.time || position < newest.position) return false;
  // The first mark replaces the {0, 0} placeholder in slot 0 instead of taking a new index.
  if (marked_ == -1) {
    marked_ = 0;
  } else {
    ++newest_;
    // At index 128 the new mark reuses slot 0, so the oldest kept index becomes 1.
    if (newest_ >= capacity_) ++oldest_;
  }
  marks_[newest_ % capacity_] = {position, time};
  return true;
}

// Index of the first kept mark after position, searching back from the newest;
// the oldest when the position lies before every kept mark.
int64_t TimestampRing::FindFollowingMark(int64_t position) const {
  int64_t i = newest_;
  if (position >= At(i).position) return i;
  for (int64_t j = i - 1; j >= oldest_; --j) {
    if (At(j).position <= position && position < At(j + 1).position) return j + 1;
  }
  return oldest_;
}

int64_t TimestampRing::TimeAt(int64_t outputPosition, int64_t count) const {
  if (!marks_ || count == 0) return -1;
  int64_t m = MapOutputPosition(outputPosition);
  if (outputPosition - m > count) return -1;
  int64_t i = FindFollowingMark(m);
  // Here m lies between two marks of different position, so the slope has no zero divisor.
  if (i - 1 >= oldest_ && i != newest_) {
    const Mark& a = At(i - 1);
    const Mark& b = At(i);
    double slope =
        static_cast<double>(b.time - a.time) / static_cast<double>(b.position - a.position);
    return a.time + Truncate(slope * static_cast<double>(m - a.position));
  }
  const Mark& mark = At(i);
  double bytesPerSecond = intermediateBitRate_ * 0.125;
  // Bytes become 90 kHz ticks: at 1,536,000 bits per second, 1920 bytes past the mark add 900.
  return mark.time + Truncate(static_cast<double>(m - mark.position) * 90000.0 / bytesPerSecond);
}

}  // namespace audio
