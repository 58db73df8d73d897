/*
 * Splits a stream's times into parts wherever they jump and lays the parts end to end. Add gathers
 * each part's bounds in reading order, both as running totals for Length and as a list. LineUp
 * turns that list into shifts, which ShiftAt looks up by position.
 */
#include "kalemspl/parser/internal/time_parts.h"

#include <algorithm>
#include <cstdlib>

#include "kalemspl/parser/info_block.h"

namespace kalem {

void TimeParts::Add(int64_t time, int64_t position, int64_t clockRun) {
  const bool jump = previous_ >= 0 && std::llabs(time - previous_) > kTimeBaseJump &&
                    !ResumesAfterPause(previous_, previousRun_, time, clockRun);
  previousRun_ = clockRun;
  if (jump) {
    // The part before the first jump leaves only its end, because Length is given that part's
    // start.
    if (firstHigh_ < 0) {
      firstHigh_ = high_;
    } else {
      middle_ += static_cast<double>(high_ - low_);
      ++middleParts_;
    }
    low_ = high_ = time;
  }
  if (!tooMany_ && (jump || parts_.empty())) parts_.push_back({position, position, time, time, 0});
  if (parts_.size() > kMostParts) {
    tooMany_ = true;
    // Swapping with an empty vector frees the memory; Length goes on working from the running
    // totals.
    std::vector<Part>().swap(parts_);
  }
  if (!parts_.empty()) {
    Part& part = parts_.back();
    part.lastPosition = position;
    part.low = std::min(part.low, time);
    part.high = std::max(part.high, time);
  }
  low_ = low_ < 0 ? time : std::min(low_, time);
  high_ = std::max(high_, time);
  previous_ = time;
}

int64_t TimeParts::Length(int64_t first, double ticksPerUnit) const {
  const double parts = static_cast<double>(firstHigh_ - first) + middle_ +
                       static_cast<double>(high_ - low_) + (middleParts_ + 2) * ticksPerUnit;
  return static_cast<int64_t>(parts + 0.5);
}

int64_t EndAfter(int64_t latest, double ticksPerUnit) {
  return latest + static_cast<int64_t>(ticksPerUnit + 0.5);
}

void TimeParts::LineUp(double ticksPerUnit) {
  if (!parts_.empty()) SetShift(0, 0, ticksPerUnit);
}

void TimeParts::SetShift(size_t index, int64_t shift, double ticksPerUnit) {
  if (index >= parts_.size()) return;
  parts_[index].shift = shift;
  // With 3600 ticks per unit, a part ending at 9000 followed by one starting at 500000 gives the
  // later part the shift 12600 - 500000 = -487400.
  for (size_t i = index + 1; i < parts_.size(); ++i)
    parts_[i].shift =
        EndAfter(parts_[i - 1].high + parts_[i - 1].shift, ticksPerUnit) - parts_[i].low;
}

int64_t TimeParts::ShiftAt(int64_t position) const {
  if (parts_.size() < 2) return 0;
  const auto part =
      std::lower_bound(parts_.begin(), parts_.end(), position,
                       [](const Part& p, int64_t place) { return p.lastPosition < place; });
  return part == parts_.end() ? parts_.back().shift : part->shift;
}

}  // namespace kalem
