// A stop that a test decides by hand, taken back when the guard goes: the stop is one per
// process, so a test that fails between its decision and the end of its scope leaves no past
// deadline to the tests after it.
#pragma once

#include "media_files/stop_deadline.h"

namespace media_test {

class StopByHand {
 public:
  // Decides the stop at `moment` (the default time_point decides none).
  explicit StopByHand(media::Deadline moment) { media::DecideStop(moment); }
  ~StopByHand() { media::DecideStop({}); }
  StopByHand(const StopByHand&) = delete;
  StopByHand& operator=(const StopByHand&) = delete;
};

}  // namespace media_test
