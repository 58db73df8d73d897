// The time base of one input stream: packet times (100-ns units) become milliseconds since
// the stream's first packet, with the gaps between packets, and the time of frames left out,
// closed.
#pragma once

#include <cstdint>

namespace quint {

class StreamTimeBase {
 public:
  void Reset() { first_ = last_ = -1, gap_ = 0; }
  // False until the first packet was stamped.
  bool Started() const { return first_ != -1; }
  // The packet's time in milliseconds (never negative); the first packet starts the base at 0.
  std::int32_t Stamp(std::int64_t start, std::int64_t stop) {
    if (!Started()) first_ = last_ = start;
    gap_ += start - last_;
    const std::int64_t ms = (start - first_ - gap_) / 10000;
    last_ = stop;
    return ms < 0 ? 0 : static_cast<std::int32_t>(ms);
  }
  // A left-out frame's duration disappears from the base.
  void Skip(std::int64_t duration) { gap_ += duration; }

 private:
  std::int64_t first_ = -1, last_ = -1, gap_ = 0;
};

}  // namespace quint
