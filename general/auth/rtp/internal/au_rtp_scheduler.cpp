#include "general/auth/rtp/internal/au_rtp_scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "general/os/os_time.h"

namespace {

const char* const kSchedulerCategory = "auth";
constexpr int64_t kEarlyMs = 5;  // a packet may leave this much before its time
constexpr int kTimeCritical = 6;
constexpr int64_t kEveryPacket = std::numeric_limits<int64_t>::max();   // a flush's time
constexpr int64_t kSessionClock = std::numeric_limits<int64_t>::min();  // the thread's pass

}  // namespace

// The mutex lives as long as the scheduler, so that streams may lock it before start
// and after stop.
AU_RTPScheduler::AU_RTPScheduler(AU_Clock* clock, bool holdForReordering)
    : clock_(clock), mutex_(OS_MutexCreate()), holdForReordering_(holdForReordering) {
  elements_.init();
}

AU_RTPScheduler::~AU_RTPScheduler() {
  stop();
  elements_.free();
  OS_MutexDestroy(mutex_);
}

int AU_RTPScheduler::start() {
  if (mutex_ == nullptr) {
    return OS_ERR_MEMORY;
  }
  stop_ = false;
  thread_ = OS_ThreadCreate(Run, this, kTimeCritical);
  return thread_ != nullptr ? OS_OK : OS_ERR_MEMORY;
}

int AU_RTPScheduler::add(AU_RTPSchedulerCallback* callback, int64_t due) {
  auto* element = static_cast<Element*>(malloc(sizeof(Element)));
  if (element == nullptr) {
    return OS_ERR_MEMORY;
  }
  *element = {callback, 0, due};
  lock();
  std::erase(awaited_, callback);
  OS_ASSERT(!elements_.contains(reinterpret_cast<uintptr_t>(element)));
  int result = elements_.add(reinterpret_cast<uintptr_t>(element));
  if (result == OS_OK) {
    passRepeat_ = true;
  } else {
    free(element);
  }
  unlock();
  return result;
}

// A removed element is freed at once: nothing else holds it, and stop only frees what is
// still listed.
void AU_RTPScheduler::remove(AU_RTPSchedulerCallback* callback) {
  lock();
  std::erase(awaited_, callback);
  for (uint32_t i = elements_.m_size; i-- > 0;) {
    auto* element = reinterpret_cast<Element*>(elements_.data[i]);
    if (element->callback == callback) {
      elements_.removeAt(i, nullptr);
      free(element);
    }
  }
  unlock();
}

void AU_RTPScheduler::expect(AU_RTPSchedulerCallback* callback) {
  lock();
  if (!started_) awaited_.push_back(callback);
  unlock();
}

void AU_RTPScheduler::setMaxDelay(uint64_t milliseconds) {
  if (milliseconds > maxDelay_) {
    maxDelay_ = milliseconds;
  }
}

void AU_RTPScheduler::setHold(uint64_t milliseconds) {
  if (holdForReordering_ && milliseconds > hold_) {
    hold_ = milliseconds;
  }
}

bool AU_RTPScheduler::empty() {
  lock();
  bool none = elements_.m_size == 0;
  unlock();
  return none;
}

int64_t AU_RTPScheduler::startLateness() {
  lock();
  const int64_t shift = shift_;
  unlock();
  return shift;
}

media::Deadline AU_RTPScheduler::lastDeparture() {
  lock();
  const media::Deadline last = lastDeparture_;
  unlock();
  return last;
}

bool AU_RTPScheduler::drain() {
  const media::Deadline now = std::chrono::steady_clock::now();
  const auto needed = std::chrono::milliseconds(static_cast<int64_t>(maxDelay_ + hold_) + kSlackMs +
                                                startLateness());
  const media::Deadline end = std::min(now + needed, media::StopDeadlineFrom(now));
  while (!empty() && std::chrono::steady_clock::now() < end) {
    OS_Sleep(1);
  }
  return empty();
}

void AU_RTPScheduler::stop() {
  lock();
  stop_ = true;
  unlock();
  if (thread_ != nullptr) {
    OS_ThreadDestroy(thread_);
    thread_ = nullptr;
  }
  lock();
  for (uint32_t i = 0; i < elements_.m_size; ++i) {
    free(reinterpret_cast<Element*>(elements_.data[i]));
  }
  elements_.m_size = 0;
  unlock();
}

void AU_RTPScheduler::Run(void* self) {
  auto* scheduler = static_cast<AU_RTPScheduler*>(self);
  while (!scheduler->stop_) {
    scheduler->sweep(kSessionClock, true);
    OS_Sleep(1);
  }
}

void AU_RTPScheduler::pass(int64_t now) { sweep(now, true); }

void AU_RTPScheduler::flush() { sweep(kEveryPacket, false); }

// The lateness is logged once the streams are free again: a log line written under the
// mutex (a file opened, appended, closed) would hold every stream's sending and queueing.
void AU_RTPScheduler::sweep(int64_t now, bool warnLate) {
  lock();
  // The thread reads the clock under the lock: a time read before it, while a stream queued its
  // first packet late, would start the session as if that packet had been on time.
  if (now == kSessionClock)
    now = clock_->now() - kSlackMs - static_cast<int64_t>(maxDelay_ + hold_);
  if (now != kEveryPacket) {
    if (!started_ && !begin(now)) {
      unlock();
      return;
    }
    now -= shift_;
  }
  late_ = -1;
  do {
    passRepeat_ = false;
    while (walk(now)) {
    }
  } while (passRepeat_);
  const int64_t late = late_;
  unlock();
  if (warnLate && late >= kLateMs) {
    OS_DebugWarning(kSchedulerCategory, __FILE__, __LINE__, "Late by %d ms",
                    static_cast<int32_t>(late));
  }
}

// Whether the session's first packets may leave at now. A receiver times each stream from its
// first packets: sent late, in a burst with those queued behind them (a coder's first units on a
// busy machine, a sending thread that woke late), they would set its time line late, and it
// would settle back seconds later, after lining the streams up. The schedule moves later
// instead, by what the earliest packet is late, for every stream alike; so that a stream whose
// first unit comes late starts on that schedule too, not late after the others started on time,
// the start waits for every expected stream's first packet. A start later than kStartShiftMs is
// a stall: the wait ends there, and the schedule moves by no more than that for it.
bool AU_RTPScheduler::begin(int64_t now) {
  int64_t earliest = kEveryPacket;
  for (uint32_t i = 0; i < elements_.m_size; ++i)
    earliest = std::min(earliest, reinterpret_cast<Element*>(elements_.data[i])->due);
  if (elements_.m_size == 0 || now < earliest - kEarlyMs) return false;
  if (!awaited_.empty() && now - earliest < kStartShiftMs) return false;
  shift_ = std::clamp<int64_t>(now - earliest, 0, kStartShiftMs);
  started_ = true;
  awaited_.clear();
  return true;
}

// One walk over the elements; true when an element was dropped and the walk must start
// again from the first.
bool AU_RTPScheduler::walk(int64_t now) {
  for (uint32_t i = 0; i < elements_.m_size; ++i) {
    auto* element = reinterpret_cast<Element*>(elements_.data[i]);
    if (now < element->due - kEarlyMs) {
      continue;
    }
    if (now != kEveryPacket) {
      late_ = std::max(late_, now - element->due);
    }
    int64_t next = element->due;
    lastDeparture_ = std::chrono::steady_clock::now();
    if (element->callback->sendDue(now, &next) == 1) {
      element->due = next;
      continue;
    }
    bool removed = elements_.remove(reinterpret_cast<uintptr_t>(element));
    OS_ASSERT(removed);
    free(element);
    return true;
  }
  return false;
}
