// A program's last resort: a stop whose threads do not let go ends the process instead of hanging
// it. kr4host and kr4mab arm it at their stop's moment.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "media_files/stop_deadline.h"

namespace media {

// Room past the stop's deadline for a loaded machine to wind a chain down once its writers let go.
inline constexpr std::chrono::seconds kLastResort{12};
static_assert(kLastResort > kStopWait);

// The line a last resort says: "`who`: `what` did not stop within 12 s; ended without saving".
std::string NotStoppedLine(const std::string& who, const std::string& what);

// Armed while it lives: unless it goes first, kLastResort after the stop's `moment` (a second
// after its arming at the earliest) it writes what `words` gives on standard error and ends the
// process with status 1, whatever the stop's threads hold. `words` runs on a thread of its own,
// past the stop's deadline: what it reads may be held by a stuck thread.
class LastResort {
 public:
  LastResort(Deadline moment, std::function<std::string()> words);
  ~LastResort();
  LastResort(const LastResort&) = delete;
  LastResort& operator=(const LastResort&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool disarmed_ = false;
  std::thread watch_;
};

}  // namespace media
