// The time base of one input stream: packet times (100-ns units) become milliseconds since
// the run's first packet on any stream, with the gaps between the stream's packets, and the time
// of frames left out, closed.
#pragma once

#include <cstdint>

namespace quint {

class StreamTimeBase {
 public:
  void Reset() { last_ = -1, gap_ = 0; }
  // False until the first packet was stamped.
  bool Started() const { return last_ != -1; }
  // The packet's time in milliseconds from `origin`, the start of the run's first packet (never
  // negative). The time before the stream's own first packet is no gap: a stream whose first
  // packets were not taken keeps its place beside the other.
  std::int32_t Stamp(std::int64_t start, std::int64_t stop, std::int64_t origin) {
    if (!Started()) last_ = start;
    gap_ += start - last_;
    const std::int64_t ms = (start - origin - gap_) / 10000;
    last_ = stop;
    return ms < 0 ? 0 : static_cast<std::int32_t>(ms);
  }
  // A left-out frame's duration disappears from the base.
  void Skip(std::int64_t duration) { gap_ += duration; }

 private:
  std::int64_t last_ = -1, gap_ = 0;
};

}  // namespace quint
