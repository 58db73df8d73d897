// The parts of a stream whose time stamps jump (files joined, each with its own clock):
// its length is the parts' lengths added, not its last time minus its first.
#pragma once

#include <cstdint>

namespace kalem {

class TimeParts {
 public:
  void Clear() { *this = TimeParts{}; }
  // A unit's time, in reading order.
  void Add(int64_t time);
  bool Joined() const { return firstHigh_ >= 0; }
  // 90 kHz ticks from the stream's first time `first` to the end of the last part read,
  // each part one unit longer than its last time minus its first.
  int64_t Length(int64_t first, double ticksPerUnit) const;

 private:
  int64_t previous_ = -1;
  int64_t low_ = -1;
  int64_t high_ = -1;
  int64_t firstHigh_ = -1;  // the end of the part that began before the reading did
  double middle_ = 0;       // ticks of the parts between the first and the current
  int64_t middleParts_ = 0;
};

}  // namespace kalem
