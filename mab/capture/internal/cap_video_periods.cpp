/*
 * Keeps one run's arrival count under a mutex: start() clears it, arrived() raises it and
 * missing() subtracts it from the device's count.
 */
#include "mab/capture/internal/cap_video_periods.h"

#include <algorithm>

void CAP_VideoPeriods::start() {
  std::lock_guard<std::mutex> hold(mutex_);
  firstMedia_.reset();
  received_ = 0;
  ended_ = false;
}

void CAP_VideoPeriods::arrived(int64_t first, int64_t end) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!firstMedia_) firstMedia_ = first;
  // After a first start of 5, a sample [7, 8) makes 3; max keeps a late, older sample from
  // lowering that.
  if (end > first) received_ = std::max(received_, end - *firstMedia_);
  else ++received_;  // a device without media times: a period a sample
}

void CAP_VideoPeriods::ended() {
  std::lock_guard<std::mutex> hold(mutex_);
  ended_ = true;
}

int64_t CAP_VideoPeriods::missing(int64_t counted) {
  std::lock_guard<std::mutex> hold(mutex_);
  return ended_ ? 0 : std::max<int64_t>(0, counted - received_);
}
