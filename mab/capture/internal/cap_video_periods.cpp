#include "mab/capture/internal/cap_video_periods.h"

#include <algorithm>

void CAP_VideoPeriods::start(int64_t period) {
  std::lock_guard<std::mutex> hold(mutex_);
  period_ = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(period * 100));
  runStart_ = Clock::now();
  origin_.reset();
  firstMedia_.reset();
  received_ = 0;
  ended_ = false;
}

void CAP_VideoPeriods::arrived(int64_t first, int64_t end) {
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!firstMedia_) firstMedia_ = first;
    // A picture never comes before its period: the earliest one tells where the clock began.
    const Clock::time_point origin = now - (first - *firstMedia_) * period_;
    if (!origin_ || origin < *origin_) origin_ = origin;
    if (end > first) received_ = std::max(received_, end - *firstMedia_);
    else ++received_;  // a device without media times: a period a sample
  }
  arrival_.notify_all();
}

void CAP_VideoPeriods::ended() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
  }
  arrival_.notify_all();
}

int64_t CAP_VideoPeriods::due() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (ended_ || period_ <= Clock::duration::zero()) return 0;
  const Clock::duration run = Clock::now() - origin_.value_or(runStart_);
  return std::max<int64_t>(0, run / period_);
}

void CAP_VideoPeriods::waitFor(int64_t due, Clock::duration limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  // A thread further behind than a moment's burst brings is not waited for.
  if (due - received_ > kCatchUp) return;
  arrival_.wait_for(hold, limit, [this, due] { return ended_ || received_ >= due; });
}

int64_t CAP_VideoPeriods::missing(int64_t due) {
  std::lock_guard<std::mutex> hold(mutex_);
  return ended_ ? 0 : std::max<int64_t>(0, due - received_);
}
