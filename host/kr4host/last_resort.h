// kr4host's last resort: components still not stopped at a moment end the run. A thread of its
// own waits for the moment, so that what it says (the run's ledger as it stands) is made with
// no signal handler's limits, however the main thread is stuck.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "media_files/stop_deadline.h"

class LastResort {
 public:
  LastResort() = default;
  ~LastResort() { Disarm(); }
  LastResort(const LastResort&) = delete;
  LastResort& operator=(const LastResort&) = delete;

  // At `moment`, unless disarmed before, calls `last` (which tells what it can) and ends the
  // process with exit 1.
  void Arm(media::Deadline moment, std::function<void()> last);
  void Disarm();

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool armed_ = false;
  std::thread thread_;
};
