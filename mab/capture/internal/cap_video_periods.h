// The periods of the video device's pictures that reached the capture, against the device's own
// count of its periods (delivered and dropped): those it counts that never arrived (a starved
// thread of the host that had not delivered them by the stop) are skipped frames, so every period
// of the run is a picture or a count.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

class CAP_VideoPeriods {
 public:
  // A new run: nothing has arrived.
  void start();
  // A picture (or a sample without one) of media times [first, end) in periods has arrived.
  void arrived(int64_t first, int64_t end);
  // The device's stream has ended: nothing more is due.
  void ended();
  // The periods of the `counted` ones (the device's count since its first) that never arrived.
  int64_t missing(int64_t counted);

 private:
  std::mutex mutex_;
  std::optional<int64_t> firstMedia_;
  int64_t received_ = 0;  // periods arrived, from the first
  bool ended_ = false;
};
