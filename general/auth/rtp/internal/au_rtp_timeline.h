// The one mapping between a session's media time and the time of day that every sender report
// of the session states. It is fixed when the first report asks, from the session clock at
// that moment, and never moves after it: a report sent late, or after the clock has been
// re-estimated from late arrivals, still places each stream's media where the session's
// other streams place theirs.
#pragma once

#include <cstdint>
#include <mutex>

#include "general/auth/au_clock.h"

class AU_RTPTimeline {
 public:
  explicit AU_RTPTimeline(AU_Clock* clock) : clock_(clock) {}

  // The media time, in ticks of `rate` a second, at a time of day (microseconds since 1970);
  // 0 without a rate.
  int64_t mediaTicksAt(int64_t timeOfDayUs, uint32_t rate);

 private:
  AU_Clock* clock_;
  std::mutex mutex_;
  bool fixed_ = false;
  int64_t originUs_ = 0;  // the time of day of media time 0
};
