#include "general/auth/rtp/internal/au_rtp_timeline.h"

int64_t AU_RTPTimeline::mediaTicksAt(int64_t timeOfDayUs, uint32_t rate) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!fixed_) {
    int64_t mediaMs = clock_ != nullptr ? clock_->now() : 0;
    originUs_ = timeOfDayUs - mediaMs * 1000;
    fixed_ = true;
  }
  return (timeOfDayUs - originUs_) * rate / 1000000;
}
