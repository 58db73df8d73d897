/*
 * Keeps the values in a ring where a new one replaces the oldest, and sums the ring afresh on each
 * add; with three slots, 2 and then 4 give 3.0.
 */
#include "general/util/sliding_average.h"

namespace {
constexpr float kEmpty = -1.0f;
}

void UT_SlidingAverage::setWindow(uint32_t n) {
  samples_.reset(n ? new float[n] : nullptr);
  size_ = n;
  next_ = 0;
  for (uint32_t i = 0; i < n; ++i) samples_[i] = kEmpty;
}

double UT_SlidingAverage::add(float value) {
  if (!samples_) return 0.0;
  samples_[next_] = value;
  next_ = (next_ + 1) % size_;
  double sum = 0;
  uint32_t count = 0;
  for (; count < size_ && samples_[count] != kEmpty; ++count) sum += samples_[count];
  return count ? sum / count : 0.0;
}
