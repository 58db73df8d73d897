// The single sending thread of one RTP output session: streams queue packets with a due
// time and register here; every millisecond the thread lets each registered stream send
// what has come due, in step with the session clock.
#pragma once

#include <cstdint>
#include <vector>

#include "general/auth/au_clock.h"
#include "general/os/os_sync.h"
#include "general/util/ut_vector.h"
#include "media_files/stop_deadline.h"

class AU_RTPSchedulerCallback {
 public:
  // Sends every queued packet due at or before now; 1 with the next due time when
  // packets remain, 0 when the queue is empty.
  virtual int sendDue(int64_t now, int64_t* nextDue) = 0;

 protected:
  ~AU_RTPSchedulerCallback() = default;
};

class AU_RTPScheduler {
 public:
  // Without holdForReordering, setHold keeps nothing: the B pictures' wait is covered
  // otherwise (the session's input comes far enough ahead of its clock).
  explicit AU_RTPScheduler(AU_Clock* clock, bool holdForReordering = true);
  // Stops.
  ~AU_RTPScheduler();
  AU_RTPScheduler(const AU_RTPScheduler&) = delete;
  AU_RTPScheduler& operator=(const AU_RTPScheduler&) = delete;

  int start();
  // Registers the callback at its due time (milliseconds of the session clock).
  int add(AU_RTPSchedulerCallback* callback, int64_t due);
  // Drops the callback's registration, and its place among those the start waits for.
  void remove(AU_RTPSchedulerCallback* callback);
  // The session's start waits for the callback's first packet, up to kStartShiftMs after the
  // earliest packet's time, so that every stream starts on one schedule.
  void expect(AU_RTPSchedulerCallback* callback);
  // Keeps the largest delay given.
  void setMaxDelay(uint64_t milliseconds);
  uint64_t maxDelay() const { return maxDelay_; }
  // Keeps the largest hold given: every stream leaves that much later after its content, so
  // that the units a stream sends after a later one (B pictures behind their reference) leave
  // at the same delay after their content as every other unit of the session.
  void setHold(uint64_t milliseconds);
  // Every packet leaves this much after its time besides, so that a unit its coder queues late
  // (a coder that waited a moment for a processor) still leaves at the stream's one steady
  // delay after its content. It cannot hide the sending thread's own late wakes, which delay
  // the packet whatever the slack. On a busy machine the coders queue units up to a few hundred
  // ms late now and then; 20 ms left the sanitizer build's 150 s sessions with late packets.
  static constexpr int64_t kSlackMs = 100;
  // A packet that leaves later than this after its time is worth a warning: its stream stalled.
  static constexpr int64_t kLateMs = 50;
  // A late start moves the session's schedule by no more than this.
  static constexpr int64_t kStartShiftMs = 500;
  // Recursive; the streams take it around their packet queues.
  void lock() { OS_MutexLock(mutex_); }
  void unlock() { OS_MutexUnlock(mutex_); }
  // Waits until no stream is registered: at most the largest delay, the hold, the slack and the
  // start's lateness (what the latest packet may still need), and never past the stop's
  // deadline, which a stop's every wait keeps to; whether none is.
  bool drain();
  // Ends the thread and frees every registration.
  void stop();
  // One pass of the thread at the given session time, the largest delay, the hold and the
  // slack already taken off. When the session's first packets are late at the pass that lets
  // them go (the first that finds any due and every expected stream's first packet queued), the
  // whole session's schedule moves later by as much, so that no stream's first packets leave in
  // a late burst.
  void pass(int64_t now);
  // How much later than planned the session's schedule started (ms).
  int64_t startLateness();
  // Sends every queued packet at once, however far ahead its time: what a closing session
  // still holds goes out before its goodbyes.
  void flush();
  // When a pass last found packets due (none before the first): a closing session's goodbyes
  // follow its last packets by a delay counted from there.
  media::Deadline lastDeparture();

 private:
  struct Element {
    AU_RTPSchedulerCallback* callback;
    uint32_t unused;
    int64_t due;
  };
  static void Run(void* self);
  void sweep(int64_t now, bool warnLate);
  bool walk(int64_t now);
  bool begin(int64_t now);
  bool empty();

  AU_Clock* clock_;
  UT_Vector elements_;
  OS_Thread* thread_ = nullptr;
  OS_Mutex mutex_ = nullptr;
  uint64_t maxDelay_ = 0;
  uint64_t hold_ = 0;
  bool holdForReordering_;
  bool passRepeat_ = false;
  bool started_ = false;  // the session's first packets have been let go
  int64_t shift_ = 0;     // how much later than planned they were (ms)
  int64_t late_ = -1;     // the latest element of the pass, by how much (ms)
  media::Deadline lastDeparture_{};
  volatile bool stop_ = false;
  // Streams expected at the start that have queued no packet yet.
  std::vector<AU_RTPSchedulerCallback*> awaited_;
};
