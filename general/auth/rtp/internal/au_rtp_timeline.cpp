/*
 * Turns time of day into media time through one origin, which the first mediaTicksAt call sets
 * under the mutex that now() also takes.
 */
#include "general/auth/rtp/internal/au_rtp_timeline.h"

#include <sys/time.h>

namespace {

int64_t TimeOfDayUs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return int64_t{now.tv_sec} * 1000000 + now.tv_usec;
}

}  // namespace

int64_t AU_RTPTimeline::mediaTicksAt(int64_t timeOfDayUs, uint32_t rate) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!fixed_) {
    int64_t mediaMs = clock_ != nullptr ? clock_->now() : 0;
    originUs_ = timeOfDayUs - mediaMs * 1000;
    fixed_ = true;
  }
  return (timeOfDayUs - originUs_) * rate / 1000000;
}

int64_t AU_RTPTimeline::now() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!fixed_) return clock_ != nullptr ? clock_->now() : 0;
  const int64_t sinceOriginUs = TimeOfDayUs() - originUs_;
  // Rounds down before the origin too: -1 us gives -1 ms, where plain division would give 0.
  return sinceOriginUs >= 0 ? sinceOriginUs / 1000 : -((999 - sinceOriginUs) / 1000);
}
