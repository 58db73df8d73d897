// Objects that can be waited on (internal to the platform layer). All signal state
// lives under one process-wide lock, so a wait for several objects sees and takes
// them at one instant; each waiting thread sleeps on its own condition variable,
// which only the objects it waits for wake.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "win32/handles.h"

struct Kr4Waiter {
  std::condition_variable wake;
};

std::mutex& Kr4WaitLock();

class Kr4Waitable : public Kr4Object {
 public:
  // Both run with Kr4WaitLock held, on the waiting thread.
  virtual bool IsSignaled(DWORD threadId) const = 0;
  // Takes the signal for a satisfied wait; true when it was abandoned (mutexes).
  virtual bool Acquire(DWORD threadId) = 0;

  void AddWaiter(Kr4Waiter* waiter) { waiters_.push_back(waiter); }
  void RemoveWaiter(Kr4Waiter* waiter);
  // Call with Kr4WaitLock held after the object became signalled.
  void WakeWaiters();

 private:
  std::vector<Kr4Waiter*> waiters_;
};
