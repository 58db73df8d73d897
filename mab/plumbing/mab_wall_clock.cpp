/*
 * Keeps a smoothed reference time stamp together with the moment it was set, and tells the time by
 * adding what has gone by since. The shared fields are used under mutex_, so arrivals and readers
 * may be on different threads.
 */
#include "mab/plumbing/mab_wall_clock.h"

#include "general/os/os_config.h"
#include "general/os/os_debug.h"
#include "general/os/os_time.h"

namespace {

constexpr int kFullWeight = 10;  // from here on an arrival counts 1/10
constexpr int64_t kTicksPerMs = 10000;

}  // namespace

MAB_WallClock::MAB_WallClock(TimeSource time)
    : time_(time ? time : OS_GetTime),
      mutex_(OS_MutexCreate()),
      delayMs_(int32_t(OS_ConfigGetDouble("dejitter.delay", 0.2) * 1000)) {
  reset();
}

MAB_WallClock::~MAB_WallClock() { OS_MutexDestroy(mutex_); }

void MAB_WallClock::reset() {
  OS_MutexLock(mutex_);
  reference_ = -1;
  lastUpdate_ = 0;
  sampleCount_ = 0;
  OS_MutexUnlock(mutex_);
}

void MAB_WallClock::setReference(int64_t timeStamp) {
  OS_MutexLock(mutex_);
  int64_t current = Time();
  // The last reference carried forward to this moment.
  int64_t estimate = reference_ >= 0 ? (current - lastUpdate_) * kTicksPerMs + reference_ : 0;
  int64_t k = sampleCount_;
  // The first arrival counts fully, the second 9/10, and so on down to 1/10. At k = 9 a stamp of
  // 2000 against an estimate of 1000 gives (2000 + 9000) / 10 = 1100.
  reference_ = ((kFullWeight - k) * timeStamp + k * estimate) / kFullWeight;
  if (k < kFullWeight - 1) sampleCount_ = int32_t(k + 1);
  if (timeStamp < 0) OS_DebugAssert(__FILE__, __LINE__, "timeval>=0");
  lastUpdate_ = current;
  OS_MutexUnlock(mutex_);
}

int64_t MAB_WallClock::now() {
  OS_MutexLock(mutex_);
  // A reference of 50000000 read 30 ms later with a delay of 200 gives 5000 + 30 - 200 = 4830.
  int64_t result = reference_ < 0 ? 0 : Time() + reference_ / kTicksPerMs - delayMs_ - lastUpdate_;
  OS_MutexUnlock(mutex_);
  return result;
}

int64_t MAB_WallClock::getReference() {
  OS_MutexLock(mutex_);
  int64_t reference = reference_;
  OS_MutexUnlock(mutex_);
  return reference;
}
