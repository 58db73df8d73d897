// SIGINT and SIGTERM end a run in order: the engine is stopped and the file finished.
#pragma once

namespace kr4mab {

// Catches both signals while it lives (a second one of the same kind ends the process), and
// ignores them from its end to the exit.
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
};

}  // namespace kr4mab
