/*
 * Searches a motion vector for one macroblock by testing a limited number of candidates and
 * following those that lower the cost. Init and Prepare set up the window of each search mode,
 * SetEffort turns test budgets into step sizes, and Search then handles one block per call. Its
 * progress lives in a local State: Test charges candidates against the budget, Probe steps along
 * one axis, and Search extrapolates a successful move or halves the steps. The outcome goes into
 * the window's vector and cost arrays, where later blocks read it as a neighbour.
 */
#include "mpeg_video_encoder/motion/stepped_searcher.h"

#include <algorithm>
#include <cstdlib>

namespace venc {

int MotionSearcher::TestCandidate(const SearchWindow& window, MotionVector candidate,
                                  MotionVector* best, std::uint16_t* bestCost) const {
  if (!window.Limits().Contains(candidate)) return -1;
  int phase = 0;
  const int offset = CandidateOffset(candidate, window.Geometry(), window.Stride(), &phase);
  const std::uint16_t cost = Sad(window.CurrentBlock(), window.ReferenceBlock() + offset, phase,
                                 window.Dims(), window.Stride());
  // A tie keeps the earlier vector, so the order of the tests decides between equal costs.
  if (cost >= *bestCost) return 0;
  *best = candidate;
  *bestCost = cost;
  return cost <= window.Threshold() ? 2 : 1;
}

void SteppedSearcher::Init(const VideoFormat& format) {
  for (int mode = kFrameSearch; mode <= kSecondFieldSearch; ++mode) Window(mode).Init(format, mode);
  Install(format.kernels);
}

bool SteppedSearcher::Prepare(const PictureFacts& current, const PictureFacts& reference,
                              int sizeCode, bool threshold) {
  for (int mode = kFrameSearch; mode <= kSecondFieldSearch; ++mode) {
    if (!Window(mode).Prepare(current, reference, sizeCode, threshold)) return false;
  }
  minStepX_ = Window(kFrameSearch).Geometry().minStepX;
  minStepY_ = Window(kFrameSearch).Geometry().minStepY;
  return true;
}

// Must follow Prepare, because the steps are multiples of the minimum steps stored there. With a
// minimum step of 2, 15 coarse tests in a predicted picture give a step of 4 * 2 = 8, and 12 tests
// give 4.
void SteppedSearcher::SetEffort(int coarseTests, int fineTests, int codingType) {
  if (codingType == kBidirectionalPicture) {
    coarseTests = std::min(coarseTests, 12);
    fineTests = std::min(fineTests, 12);
  }
  coarseBudget_ = coarseTests;
  fineBudget_ = fineTests;
  const int byTests = coarseTests < 9 ? 1 : coarseTests > 14 ? 4 : 2;
  const int factor = std::min(byTests, codingType == kPredictedPicture ? 4 : 2);
  coarseStepX_ = factor * minStepX_;
  coarseStepY_ = factor * minStepY_;
  const int fine = fineTests > 8 ? 2 : 1;
  fineStepX_ = fine * minStepX_;
  fineStepY_ = fine * minStepY_;
}

int SteppedSearcher::Test(State& s, const SearchWindow& window, MotionVector candidate) const {
  if (s.done || s.tests >= s.budget) {
    s.done = true;
    return -1;
  }
  // Counted before the window check, so a candidate outside the window uses up budget too.
  ++s.tests;
  const int result = TestCandidate(window, candidate, &s.best, &s.bestCost);
  if (result == 2) s.done = true;
  return result;
}

void SteppedSearcher::TestStartCandidates(State& s, const SearchWindow& window, int column,
                                          int row) {
  const SearchGeometry& g = window.Geometry();
  const int index = window.Index();
  MotionVector c0;
  if (predictions_ != nullptr) {
    c0 = predictions_[index];
    // Predictions count frame lines; field searches count field lines.
    if (window.Mode() != kFrameSearch) c0.y /= 2;
    c0 = {RoundToStep(c0.x, g.minStepX), RoundToStep(c0.y, g.minStepY)};
  }
  const MotionVector* results = window.Vectors();
  const int columns = window.Columns();
  MotionVector c1, c2;
  // The neighbours come from the result array, so blocks have to be searched left to right and top
  // to bottom for these to be vectors of the current pass.
  if (column > 0 && row > 0) {
    c1 = results[index - columns];
    c2 = results[index - 1];
    if (c2 == c1) c2 = MotionVector{};
  } else if (column > 0) {
    c1 = results[index - 1];
  } else if (row > 0) {
    c1 = results[index - columns];
  }
  // Zero stands for "no candidate" here and needs no test, since its cost is already the one to
  // beat.
  const MotionVector zero;
  if (!(c0 == zero)) Test(s, window, c0);
  if (!(c1 == zero) && !(c1 == c0)) Test(s, window, c1);
  if (!(c2 == zero) && !(c2 == c0)) Test(s, window, c2);
}

bool SteppedSearcher::Probe(State& s, const SearchWindow& window, int& step, bool horizontal,
                            int bit, int& bits) const {
  auto along = [&](int delta) {
    return horizontal ? MotionVector{s.best.x + delta, s.best.y}
                      : MotionVector{s.best.x, s.best.y + delta};
  };
  // A result of 2 does not return true, but Test has then stored the vector and set done, which
  // ends the search.
  if (Test(s, window, along(step)) == 1) {
    bits |= bit;
    return true;
  }
  // An axis that improved earlier is not tried backwards until Search clears its bit.
  if (s.done || (bits & bit)) return false;
  // On success the reversed sign stays in the caller's step, so the next round tries this
  // direction first.
  step = -step;
  if (Test(s, window, along(step)) == 1) {
    bits |= bit;
    return true;
  }
  step = -step;
  return false;
}

void SteppedSearcher::Search(int column, int row, int mode, bool coarse,
                             const MotionVector* start) {
  SearchWindow& window = Window(mode);
  window.SetBlock(column, row);
  const int index = window.Index();
  // The cost entry must hold the block's zero-vector cost on entry; the result replaces it at the
  // end.
  const std::uint16_t zeroCost = window.Costs()[index];

  State s;
  s.bestCost = zeroCost;
  s.budget = coarse ? coarseBudget_ : fineBudget_;
  if (coarse) {
    TestStartCandidates(s, window, column, row);
  } else if (start != nullptr) {
    Test(s, window, *start);
  }
  int stepX = coarse ? coarseStepX_ : fineStepX_;
  int stepY = coarse ? coarseStepY_ : fineStepY_;
  int bits = 0;
  while (!s.done && s.tests < s.budget) {
    const MotionVector previous = s.best;
    const bool horizontal = Probe(s, window, stepX, true, 1, bits);
    const bool vertical = !s.done && Probe(s, window, stepY, false, 2, bits);
    if (s.done) break;
    if (horizontal || vertical) {
      // Repeats the whole move of this round: after going from (0, 0) to (4, 2) it tries (8, 4).
      const int result = Test(s, window, {2 * s.best.x - previous.x, 2 * s.best.y - previous.y});
      if (result == 1 && bits == 3) bits = 0;
    } else {
      stepX /= 2;
      stepY /= 2;
      bits = 0;
      // A step of 8 with a minimum of 2 runs through 8, 4 and 2, and the search ends when it
      // reaches 1.
      if (std::abs(stepX) < minStepX_ && std::abs(stepY) < minStepY_) break;
    }
  }
  // A vector has to beat zero by more than the threshold: with a zero cost of 1000 and a threshold
  // of 100, 899 is kept and 900 is dropped.
  const bool gained = s.bestCost + window.Threshold() < zeroCost;
  window.Vectors()[index] = gained ? s.best : MotionVector{};
  window.Costs()[index] = gained ? s.bestCost : zeroCost;
}

}  // namespace venc
