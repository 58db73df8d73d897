// The engine's media clock for live output: fed the time stamp of every arriving unit, it
// answers the current media time in milliseconds, smoothed against arrival jitter and held
// back by the "dejitter.delay" setting.
#pragma once

#include <cstdint>

#include "general/auth/au_clock.h"
#include "general/os/os_sync.h"

class MAB_WallClock : public AU_Clock {
 public:
  using TimeSource = uint64_t (*)();

  // delay = "dejitter.delay" seconds (default 0.2) in whole milliseconds. The engine's
  // millisecond time base unless tests give another.
  explicit MAB_WallClock(TimeSource time = nullptr);
  ~MAB_WallClock() override;
  MAB_WallClock(const MAB_WallClock&) = delete;
  MAB_WallClock& operator=(const MAB_WallClock&) = delete;

  // No reference again; the next arrival is taken unweighted. Called at every start.
  void reset();
  // One arrival in 100-ns units; from the tenth on it weighs 1/10 against the running
  // estimate.
  void setReference(int64_t timeStamp);
  // 0 before the first arrival; may be negative shortly after it.
  int64_t now() override;
  // 100-ns units, -1 without a reference.
  int64_t getReference();
  int32_t delayMs() const { return delayMs_; }

 private:
  int64_t Time() const { return int64_t(time_()); }

  TimeSource time_;
  OS_Mutex mutex_;
  int32_t sampleCount_ = 0;
  int64_t reference_ = -1;
  int64_t lastUpdate_ = 0;
  int32_t delayMs_;
};
