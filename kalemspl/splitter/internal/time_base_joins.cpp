#include "kalemspl/splitter/internal/time_base_joins.h"

#include <cstdlib>

namespace {

// The streams of one part start within this of each other (90 kHz, 5 s): a join met
// further away is another pin's own gap, not a shared one.
constexpr int64_t kSameJoin = 450000;

}  // namespace

int64_t TimeBaseJoins::Shift(size_t index, int64_t pts, int64_t continueAt) {
  if (index < m_joins.size() && std::llabs(m_joins[index].firstPts - pts) <= kSameJoin)
    return m_joins[index].shift;
  const int64_t shift = continueAt - pts;
  if (index == m_joins.size()) m_joins.push_back({pts, shift});
  return shift;
}
