// The stop's one clock. A stopping program decides its stop once, at a moment (the time its run was
// to end, however late its thread got to it); every wait of that stop keeps to the deadline that
// follows it, kStopWait later: the capture's drain and its thread's end, the coders' last pictures,
// the writers' room and their last bytes. What the program does past it is its last resort.
#pragma once

#include <chrono>

namespace media {

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr std::chrono::milliseconds kStopWait{8000};

// Decides the stop at `moment`; the default time_point takes the decision back (a next run).
void DecideStop(Deadline moment);
// The moment decided, or none (the default time_point) before any decision.
Deadline StopMoment();
// kStopWait after the moment decided, or none before any decision.
Deadline StopDeadline();

}  // namespace media
