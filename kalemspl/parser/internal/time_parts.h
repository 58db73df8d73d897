// The parts of a stream whose time stamps jump (files joined, each with its own clock):
// its length is the parts' lengths added, not its last time minus its first. Read from
// the stream's first unit, the parts also give the file's own time line, as a run from
// the start plays it: each part goes on one unit after the latest time before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalem {

class TimeParts {
 public:
  // One part: where its units lie, its earliest and latest time, and what its times
  // gain on the time line.
  struct Part {
    int64_t firstPosition = -1;
    int64_t lastPosition = -1;
    int64_t low = -1;
    int64_t high = -1;
    int64_t shift = 0;
  };

  // A stream whose stamps jump at every turn has no time line worth keeping.
  static constexpr size_t kMostParts = 4096;

  void Clear() { *this = TimeParts{}; }
  // A unit's time, place and run of the input's clock (-1: no clock tells), in reading
  // order. A stream whose time leaps forward while the clock runs on paused (a recorder
  // switched it away and back): it keeps its times, as the other streams do.
  void Add(int64_t time, int64_t position, int64_t clockRun = -1);
  bool Joined() const { return firstHigh_ >= 0; }
  // 90 kHz ticks from the stream's first time `first` to the end of the last part read,
  // each part one unit longer than its last time minus its first.
  int64_t Length(int64_t first, double ticksPerUnit) const;

  // Each part after the first starts (its earliest time) one unit (`ticksPerUnit`)
  // after the latest time of the part before it.
  void LineUp(double ticksPerUnit);
  // Empty once more than kMostParts were met.
  const std::vector<Part>& Parts() const { return parts_; }
  // Part `index` takes this shift; the later ones keep their places after it.
  void SetShift(size_t index, int64_t shift, double ticksPerUnit);
  // What the time of a unit at `position` gains on the time line: its part's shift
  // (the last part's for a place after every part).
  int64_t ShiftAt(int64_t position) const;

 private:
  int64_t previous_ = -1;
  int64_t previousRun_ = -1;
  int64_t low_ = -1;
  int64_t high_ = -1;
  int64_t firstHigh_ = -1;  // the end of the part that began before the reading did
  double middle_ = 0;       // ticks of the parts between the first and the current
  int64_t middleParts_ = 0;
  std::vector<Part> parts_;
  bool tooMany_ = false;
};

// Where a part goes on after one whose latest time on the line is `latest`: one unit later.
int64_t EndAfter(int64_t latest, double ticksPerUnit);

}  // namespace kalem
