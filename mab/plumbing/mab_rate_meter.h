// The frame and bit rate of one elementary stream, measured from its output stream's
// statistics once per window of media time.
#pragma once

#include <cstdint>

#include "general/auth/au_output.h"
#include "general/util/sliding_average.h"

class MAB_RateMeter {
 public:
  // The clock that decides when readings go stale, in milliseconds.
  using Clock = uint64_t (*)();

  MAB_RateMeter();
  // window := timeScale x windowMs / 1000 ticks; every reading back to 0.
  void setup(uint32_t timeScale, int64_t windowMs);
  // After every access unit written to stream; unit time stamps in the stream's ticks.
  void update(const AU_AccessUnit& unit, AU_OutputStream* stream, int32_t quantiser,
              double vbvLevel);
  // 0 once the clock has run more than two windows (counted in ticks) past the last update.
  float frameRate();
  float bitRate();
  int32_t quantiser() const { return quantiser_; }
  double vbvLevel() const { return vbvLevel_; }
  static void SetClockForTesting(Clock clock);

 private:
  bool stale() const;
  static uint64_t Statistic(const uint32_t* stats, int word);

  uint32_t timeScale_ = 0;
  int64_t window_ = 0;
  uint32_t stats_[AU_STATS_WORDS] = {};
  uint64_t lastUpdateMs_ = 0;
  int64_t previousIndex_ = 0;
  float frameRate_ = 0;
  float bitRate_ = 0;
  int32_t quantiser_ = 0;
  double vbvLevel_ = 0;
  UT_SlidingAverage average_;
};
