/*
 * Keeps the run's start and its stop's moment as two atomic tick counts, so threads share them
 * without a lock. Zero ticks stand for none in both, matching the default time_point.
 */
#include "media_files/stop_deadline.h"

#include <atomic>

namespace media {

namespace {

std::atomic<Deadline::rep> started{0};  // the run's start's ticks; 0 before any source's
std::atomic<Deadline::rep> decided{0};  // the moment's ticks; 0 before any decision

}  // namespace

void StartRun(Deadline moment) {
  const Deadline::rep ticks = moment.time_since_epoch().count();
  if (ticks == 0) {
    started = 0;
    return;
  }
  Deadline::rep none = 0;
  // Succeeds only while no start is stored, so the first of several racing sources wins.
  started.compare_exchange_strong(none, ticks);
}

Deadline RunStart() { return Deadline(Deadline::duration(started.load())); }

void DecideStop(Deadline moment) { decided = moment.time_since_epoch().count(); }

bool DecideStopUnlessDecided(Deadline moment) {
  Deadline::rep none = 0;
  return decided.compare_exchange_strong(none, moment.time_since_epoch().count());
}

void TakeBackStop(Deadline moment) {
  Deadline::rep ticks = moment.time_since_epoch().count();
  // Clears only if the stored moment still equals this one.
  decided.compare_exchange_strong(ticks, 0);
}

Deadline StopMoment() { return Deadline(Deadline::duration(decided.load())); }

Deadline StopDeadline() {
  const Deadline moment = StopMoment();
  // None must stay none: adding kStopWait would turn it into a deadline that looks decided.
  return moment == Deadline() ? moment : moment + kStopWait;
}

Deadline StopDeadlineFrom(Deadline call) {
  const Deadline deadline = StopDeadline();
  return deadline == Deadline() ? call + kStopWait : deadline;
}

}  // namespace media
