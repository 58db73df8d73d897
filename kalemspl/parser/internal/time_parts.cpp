#include "kalemspl/parser/internal/time_parts.h"

#include <algorithm>
#include <cstdlib>

#include "kalemspl/parser/info_block.h"

namespace kalem {

void TimeParts::Add(int64_t time) {
  if (previous_ >= 0 && std::llabs(time - previous_) > kTimeBaseJump) {
    if (firstHigh_ < 0) {
      firstHigh_ = high_;
    } else {
      middle_ += static_cast<double>(high_ - low_);
      ++middleParts_;
    }
    low_ = high_ = time;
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

}  // namespace kalem
