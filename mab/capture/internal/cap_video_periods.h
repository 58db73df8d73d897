// The video device's picture periods up to a stop. A device runs on its own clock, but its
// thread is the host's: on a starved machine it delivers late, and pictures whose period
// has passed may not have reached the capture when it stops. The stop waits a short while
// for them and counts those still missing, so every period of the run is a picture or a
// count.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

class CAP_VideoPeriods {
 public:
  using Clock = std::chrono::steady_clock;

  // A run starts with pictures of this period (100-ns units).
  void start(int64_t period);
  // A picture (or a sample without one) of media times [first, end) in periods has arrived.
  void arrived(int64_t first, int64_t end);
  // The device's stream has ended: nothing more is due.
  void ended();
  // The periods due by now, counted from the device's first; a picture whose period begins
  // within the last one may still be on its way and is not counted.
  int64_t due();
  // Waits until the periods due have arrived, the stream has ended, or the limit; not at all
  // when more than kCatchUp of them are missing.
  void waitFor(int64_t due, Clock::duration limit);
  // The periods of those due that never arrived.
  int64_t missing(int64_t due);

 private:
  static constexpr int64_t kCatchUp = 5;

  std::mutex mutex_;
  std::condition_variable arrival_;
  Clock::duration period_{};
  Clock::time_point runStart_{};
  // The device's clock: its first period's start, from the earliest picture relative to it.
  std::optional<Clock::time_point> origin_;
  std::optional<int64_t> firstMedia_;
  int64_t received_ = 0;  // periods arrived, from the first
  bool ended_ = false;
};
