// SIGINT and SIGTERM end a run in order: the engine is stopped and the file finished.
#pragma once

namespace kr4mab {

// Catches both signals while it lives; a second one of the same kind ends the process.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The signal caught, or 0.
  static int Signal();
  // "kr4mab: stopped by SIGINT" on standard error when a signal was caught.
  static void Report();
  // Once the run is over and summed up: a signal no longer changes how the process ends.
  static void IgnoreUntilExit();
};

}  // namespace kr4mab
