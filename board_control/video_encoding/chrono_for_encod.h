// The timing object handed to the video encoder: the precise timer behind the
// encoder's timing interface.
#pragma once

#include "board_control/timer.h"
#include "mpeg_video_encoder/limited_chrono.h"

class ChronoForEncod final : public venc::LimitedChrono {
 public:
  void Start() override { timer_.Start(); }
  std::uint64_t ElapsedMicroseconds() override {
    return std::uint64_t(timer_.ElapsedMicroseconds());
  }
  std::uint32_t TicksPerMicrosecond() override { return PreciseTimer::TicksPerMicrosecond(); }

 private:
  PreciseTimer timer_;
};
