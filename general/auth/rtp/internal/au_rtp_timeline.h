// The one mapping between a session's media time and the time of day that every sender report
// of the session states, and that its packets leave by. It is fixed when the first report asks,
// from the session clock at that moment, and never moves after it: a report sent late, or
// after the clock has been re-estimated from late arrivals, still places each stream's media
// where the session's other streams place theirs, and the packets keep leaving at the delay
// after their media that the reports show.
#pragma once

#include <cstdint>
#include <mutex>

#include "general/auth/au_clock.h"

class AU_RTPTimeline : public AU_Clock {
 public:
  explicit AU_RTPTimeline(AU_Clock* clock) : clock_(clock) {}

  // The media time, in ticks of `rate` a second, at a time of day (microseconds since 1970);
  // 0 without a rate.
  int64_t mediaTicksAt(int64_t timeOfDayUs, uint32_t rate);
  // The media time in milliseconds: the session clock's until the mapping is fixed, then the
  // mapping's at the present time of day.
  int64_t now() override;

 private:
  AU_Clock* clock_;
  std::mutex mutex_;
  bool fixed_ = false;
  int64_t originUs_ = 0;  // the time of day of media time 0
};
