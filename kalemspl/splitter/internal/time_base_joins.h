// The time bases of files joined one after another: where a stream's time stamps
// jump, a new time base starts, and its times continue where the stream stopped.
// The pins share each join, so the streams of the new part keep their offsets to
// each other whichever pin meets the join first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TimeBaseJoins {
 public:
  // The 90 kHz amount added to the stamps of a pin's join number `index`, met at the
  // stamp `pts` while the pin's own times would go on at `continueAt`. A join another
  // pin met there already gives its amount; otherwise the pin's own is recorded.
  int64_t Shift(size_t index, int64_t pts, int64_t continueAt);
  void Clear() { m_joins.clear(); }

 private:
  struct Join {
    int64_t firstPts;
    int64_t shift;
  };
  std::vector<Join> m_joins;
};
