// The run's one clock. Its start is the moment its first source began (a board's, once its capture
// runs), which the run's time counts from. A stopping program decides its stop once, at a moment
// (the time its run was to end, however late its thread got to it); every wait of that stop keeps
// to the deadline that follows it, kStopWait later: the capture's drain and its thread's end, the
// coders' last pictures, the writers' room and their last bytes. What the program does past it is
// its last resort.
#pragma once

#include <chrono>

namespace media {

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr std::chrono::milliseconds kStopWait{8000};

// The first source's start since the last take-back: a later one's is not the run's. The default
// time_point takes the start back (before a run's sources start).
void StartRun(Deadline moment);
// The run's start, or none (the default time_point) before a source gave one.
Deadline RunStart();
// Decides the stop at `moment`; the default time_point takes the decision back (a next run).
void DecideStop(Deadline moment);
// Decides the stop at `moment` unless one is decided; whether this call decided it.
bool DecideStopUnlessDecided(Deadline moment);
// Takes back the stop decided at `moment`; a decision made since at another moment holds.
void TakeBackStop(Deadline moment);
// The moment decided, or none (the default time_point) before any decision.
Deadline StopMoment();
// kStopWait after the moment decided, or none before any decision.
Deadline StopDeadline();
// The deadline decided, or kStopWait after `call` before any decision: a stop nobody decided
// waits as long from its own call.
Deadline StopDeadlineFrom(Deadline call);

// A stop that its caller makes at `call` in a program that may decide none (an SDK program's
// engine stop): the program's decision holds where it made one, else this one, taken back when it
// goes (a next run decides its own). Either way the stop's waits keep to one deadline.
class OwnStop {
 public:
  explicit OwnStop(Deadline call) : call_(call), own_(DecideStopUnlessDecided(call)) {}
  ~OwnStop() {
    if (own_) TakeBackStop(call_);
  }
  OwnStop(const OwnStop&) = delete;
  OwnStop& operator=(const OwnStop&) = delete;

 private:
  Deadline call_;
  bool own_;
};

}  // namespace media
