/*
 * Gives the shift that carries a pin's stamps across a join, reusing the recorded one when its
 * first stamp lies near.
 */
#include "kalemspl/splitter/internal/time_base_joins.h"

#include <cstdlib>

#include "kalemspl/parser/info_block.h"

int64_t TimeBaseJoins::Shift(size_t index, int64_t pts, int64_t continueAt) {
  if (index < m_joins.size() && std::llabs(m_joins[index].firstPts - pts) <= kalem::kSameJoin)
    return m_joins[index].shift;
  const int64_t shift = continueAt - pts;
  if (index == m_joins.size()) m_joins.push_back({pts, shift});
  return shift;
}
