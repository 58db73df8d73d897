#include "media_files/stop_deadline.h"

#include <atomic>

namespace media {

namespace {

std::atomic<Deadline::rep> decided{0};  // the moment's ticks; 0 before any decision

}  // namespace

void DecideStop(Deadline moment) { decided = moment.time_since_epoch().count(); }

Deadline StopMoment() { return Deadline(Deadline::duration(decided.load())); }

Deadline StopDeadline() {
  const Deadline moment = StopMoment();
  return moment == Deadline() ? moment : moment + kStopWait;
}

}  // namespace media
