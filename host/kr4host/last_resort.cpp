/*
 * Runs a callback at a deadline on a separate thread, which Disarm wakes and joins.
 */
#include "host/kr4host/last_resort.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

void LastResort::Arm(media::Deadline moment, std::function<void()> last) {
  Disarm();
  armed_ = true;
  thread_ = std::thread([this, moment, last = std::move(last)] {
    std::unique_lock lock(mutex_);
    if (disarmed_.wait_until(lock, moment, [this] { return !armed_; })) return;
    last();
    std::fflush(stdout);
    // _exit runs no destructors and flushes no stdio, hence the fflush before it.
    _exit(1);
  });
}

void LastResort::Disarm() {
  {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }
  disarmed_.notify_all();
  if (thread_.joinable()) thread_.join();
}
