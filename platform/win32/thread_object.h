// The object behind a thread handle (internal).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>

#include "win32/thread.h"
#include "win32/waitable.h"

class Kr4ThreadObject : public Kr4Waitable {
 public:
  Kr4ThreadObject(DWORD id, DWORD suspendCount) : id_(id), suspendCount_(suspendCount) {}

  DWORD Id() const { return id_; }
  bool IsSignaled(DWORD) const override { return finished_; }
  bool Acquire(DWORD) override { return false; }

  // Call with Kr4WaitLock held.
  void SetExitCode(DWORD code) { exitCode_ = code; }
  DWORD ExitCode() const { return finished_ ? exitCode_ : STILL_ACTIVE; }
  void Finish();

  // Records the level; applies it once the thread runs.
  void SetPriority(int priority);
  int Priority() const { return priority_; }
  // The running thread tells its kernel id, which applies a level set before.
  void Started(pid_t kernelId);

  DWORD Resume();
  void WaitWhileSuspended();

 private:
  void Apply();

  const DWORD id_;
  std::atomic<int> priority_{0};
  std::atomic<pid_t> kernelId_{0};
  // Guarded by Kr4WaitLock.
  bool finished_ = false;
  DWORD exitCode_ = 0;
  DWORD suspendCount_;
  std::condition_variable resumed_;
};
