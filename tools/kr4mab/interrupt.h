// SIGINT and SIGTERM end a run in order: the engine is stopped and the file finished.
#pragma once

#include <chrono>

namespace kr4mab {

// What a second signal leaves the stop: the engine's stop, the MP4 file's index and the
// goodbyes, without the coding of what is still queued. Past it the process ends as a third
// signal ends it, by the signal.
inline constexpr std::chrono::seconds kHurriedStopBound{5};

// Catches both signals while it lives: the first stops the run in order, the second skips the
// coding of what is queued (kHurriedStopBound from there on), a third ends the process. From
// its end to the exit they are ignored.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The signal caught first, or 0.
  static int Signal();
  // Whether a second signal asked the stop to skip the coding of what is queued.
  static bool Hurried();
  // "kr4mab: stopped by SIGINT" on standard error when a signal was caught.
  static void Report();
};

}  // namespace kr4mab
