// Multimedia timers: one thread, started on first use, runs every due callback.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "win32/sync.h"
#include "win32/time.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
  Clock::time_point due;
  Clock::duration period;  // zero for a one-shot timer
  LPTIMECALLBACK callback;
  DWORD_PTR user;
  UINT flags;
  bool fired = false;  // a one-shot timer whose callback has been started
};

class TimerThread {
 public:
  static TimerThread& Get() {
    static TimerThread& timers = *new TimerThread;  // its thread runs until the process ends
    return timers;
  }

  UINT Add(const Timer& timer) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_) {
      std::thread([this] { Run(); }).detach();
      started_ = true;
    }
    do ++nextId_;
    while (nextId_ == 0 || timers_.count(nextId_));
    timers_.emplace(nextId_, timer);
    changed_.notify_all();
    return nextId_;
  }

  MMRESULT Kill(UINT id) {
    std::unique_lock<std::mutex> hold(lock_);
    auto found = timers_.find(id);
    if (found == timers_.end()) return MMSYSERR_INVALPARAM;
    timers_.erase(found);
    changed_.notify_all();
    if (std::this_thread::get_id() != threadId_)
      finished_.wait(hold, [&] { return running_ != id; });
    return TIMERR_NOERROR;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    threadId_ = std::this_thread::get_id();
    for (;;) {
      auto next = NextDue();
      if (next == timers_.end()) {
        changed_.wait(hold);
        continue;
      }
      const Clock::time_point due = next->second.due;  // the timer may go while we wait
      if (Clock::now() < due) {
        changed_.wait_until(hold, due);
        continue;
      }
      Fire(next->first, hold);
    }
  }

  std::map<UINT, Timer>::iterator NextDue() {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (!it->second.fired && (next == timers_.end() || it->second.due < next->second.due))
        next = it;
    return next;
  }

  // Runs one due timer's callback without the lock held.
  void Fire(UINT id, std::unique_lock<std::mutex>& hold) {
    Timer& timer = timers_.at(id);
    Timer copy = timer;
    if (timer.period.count() == 0) {
      timer.fired = true;
    } else {
      // Keep the beat, but do not run a burst of calls to catch up after a stall.
      timer.due = std::max(timer.due + timer.period, Clock::now());
    }
    running_ = id;
    hold.unlock();
    if (copy.flags & TIME_CALLBACK_EVENT_SET)
      SetEvent(HANDLE(reinterpret_cast<uintptr_t>(copy.callback)));
    else copy.callback(id, 0, copy.user, 0, 0);
    hold.lock();
    running_ = 0;
    auto ended = timers_.find(id);
    if (ended != timers_.end() && ended->second.fired) timers_.erase(ended);
    finished_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::condition_variable finished_;
  std::map<UINT, Timer> timers_;
  UINT nextId_ = 0;
  UINT running_ = 0;
  bool started_ = false;
  std::thread::id threadId_;
};

}  // namespace

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
  if (delay == 0 || callback == nullptr) return 0;
  Timer timer;
  timer.due = Clock::now() + std::chrono::milliseconds(delay);
  timer.period = (flags & TIME_PERIODIC) ? Clock::duration(std::chrono::milliseconds(delay))
                                         : Clock::duration(0);
  timer.callback = callback;
  timer.user = user;
  timer.flags = flags;
  return TimerThread::Get().Add(timer);
}

MMRESULT timeKillEvent(UINT timerId) { return TimerThread::Get().Kill(timerId); }
