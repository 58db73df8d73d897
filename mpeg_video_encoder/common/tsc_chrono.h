#pragma once

#include "mpeg_video_encoder/limited_chrono.h"

#include <cstdint>

namespace venc {

// Time-stamp counter calibrated once per process against the monotonic clock.
// A speed given at construction is reported instead of the measured one, so a
// run can be made to look like it is on a slower or faster processor.
class TscChrono final : public LimitedChrono {
 public:
  explicit TscChrono(std::uint32_t reportedTicksPerMicrosecond = 0);

  void Start() override;
  std::uint64_t ElapsedMicroseconds() override;
  std::uint32_t TicksPerMicrosecond() override;

  // Measured ticks per microsecond of this processor (at least 1).
  static std::uint32_t MeasuredTicksPerMicrosecond();

 private:
  std::uint32_t reported_ = 0;
  std::uint64_t startStamp_ = 0;
};

}  // namespace venc
