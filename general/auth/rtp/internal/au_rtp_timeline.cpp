#include "general/auth/rtp/internal/au_rtp_timeline.h"

#include <sys/time.h>

int64_t AU_RTPTimeline::timeOfDayUs(int64_t ticks, uint32_t rate) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!fixed_) {
    timeval now{};
    gettimeofday(&now, nullptr);
    int64_t mediaMs = clock_ != nullptr ? clock_->now() : 0;
    originUs_ = int64_t{now.tv_sec} * 1000000 + now.tv_usec - mediaMs * 1000;
    fixed_ = true;
  }
  return originUs_ + (rate != 0 ? ticks * 1000000 / rate : 0);
}
