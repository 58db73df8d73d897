/*
 * Finds a motion vector per macroblock by stepping outward from a few start candidates and keeping
 * the position with the lowest sum of absolute differences. Init sets the picture size and vector
 * ranges, Prepare binds a picture pair, and Search or SearchFine then handles one block through
 * SetBlock. A State carries the best vector, the one from the start of the pass, the step sizes
 * and the test count through Probe, RunPasses and Store. The winning vector and cost land in the
 * current picture's motion data, which later searches read back as start candidates.
 */
#include "mpeg_video_encoder/motion/block_matcher.h"

#include <algorithm>
#include <cstdlib>

namespace venc {

namespace {

MotionVector Rounded(MotionVector v, const SearchGeometry& g) {
  return {RoundToStep(v.x, g.minStepX), RoundToStep(v.y, g.minStepY)};
}

}  // namespace

void BlockMatcher::Init(const VideoFormat& format, const std::uint8_t fCodes[2],
                        KernelChoice level) {
  columns_ = format.mbColumns;
  rows_ = format.mbRows;
  rangeX_ = VectorRange(fCodes[0]);
  rangeY_ = VectorRange(fCodes[1]);
  Install(level);
}

bool BlockMatcher::Prepare(const PictureFacts& current, const PictureFacts& reference, int sizeCode,
                           bool useThreshold) {
  if (!GeometryForSizeCode(sizeCode, &geometry_)) return false;
  currentLuma_ = current.record->Luma();
  referenceLuma_ = reference.record->Luma();
  stride_ = current.record->LumaStride();
  motion_ = current.motion;
  // Display order decides the direction: a reference shown earlier fills the forward arrays, any
  // other the backward ones.
  forwardDirection_ = reference.number < current.number;
  // The limit is 2 per sample, 512 for a 16x16 frame block. Without a threshold it is 0, so only a
  // perfect match ends a search early and any gain is worth keeping.
  frameThreshold_ =
      useThreshold ? static_cast<std::uint16_t>(2 * geometry_.blockWidth * geometry_.frameHeight)
                   : 0;
  fieldThreshold_ =
      useThreshold ? static_cast<std::uint16_t>(2 * geometry_.blockWidth * geometry_.fieldHeight)
                   : 0;
  return true;
}

void BlockMatcher::SetBlock(int column, int row, int mode) {
  const bool field = mode != kFrameSearch;
  // The second field begins one row lower. Field modes then advance two rows at a time, so both
  // blocks stay on lines of the same parity.
  const int offset = geometry_.blockWidth * column + geometry_.frameHeight * row * stride_ +
                     (mode == kSecondFieldSearch ? stride_ : 0);
  currentBlock_ = currentLuma_ + offset;
  referenceBlock_ = referenceLuma_ + offset;
  blockStride_ = field ? 2 * stride_ : stride_;
  dims_ = {geometry_.blockWidth, field ? geometry_.fieldHeight : geometry_.frameHeight};
  limits_ = WindowOf(column, row, columns_, rows_, rangeX_, rangeY_, field);
  threshold_ = field ? fieldThreshold_ : frameThreshold_;
}

int BlockMatcher::TestCandidate(MotionVector candidate, std::uint16_t* cost, MotionVector* best,
                                std::uint16_t* bestCost) const {
  *cost = 65535;
  // A candidate outside the window leaves best and bestCost alone and reports the cost 65535.
  if (!limits_.Contains(candidate)) return -1;
  int phase = 0;
  const int offset = CandidateOffset(candidate, geometry_, blockStride_, &phase);
  *cost = Sad(currentBlock_, referenceBlock_ + offset, phase, dims_, blockStride_);
  if (*cost <= threshold_) {
    *best = candidate;
    *bestCost = *cost;
    return 2;
  }
  // The strict comparison keeps the earlier candidate on a tie.
  if (*cost < *bestCost) {
    *best = candidate;
    *bestCost = *cost;
    return 1;
  }
  return 0;
}

MotionVector* BlockMatcher::Results(int mode) const {
  if (mode == kFirstFieldSearch) return motion_->FirstFieldVectors(forwardDirection_);
  if (mode == kSecondFieldSearch) return motion_->SecondFieldVectors(forwardDirection_);
  return motion_->FrameVectors(forwardDirection_);
}

std::uint16_t* BlockMatcher::Costs(int mode) const {
  if (mode == kFirstFieldSearch) return motion_->FirstFieldCosts(forwardDirection_);
  if (mode == kSecondFieldSearch) return motion_->SecondFieldCosts(forwardDirection_);
  return motion_->FrameCosts(forwardDirection_);
}

int BlockMatcher::Test(State& s, MotionVector candidate) const {
  std::uint16_t cost = 0;
  const int result = TestCandidate(candidate, &cost, &s.best, &s.bestCost);
  // Candidates outside the window cost no SAD, so they do not use up the test budget.
  if (result != -1) ++s.tests;
  if (result == 2) s.done = true;  // good enough ends the search at once
  return result;
}

// Returns the failures of the probe group (2 when both directions failed).
int BlockMatcher::Probe(State& s, bool horizontal) const {
  // step refers to the State, so a change of sign outlives the call: the next probe on this axis
  // first tries the direction that last helped. Two failures flip it twice and restore the
  // original sign.
  int& step = horizontal ? s.stepX : s.stepY;
  int failures = 0;
  while (s.tests < s.maximum && !s.done) {
    const MotionVector candidate = horizontal ? MotionVector{s.best.x + step, s.best.y}
                                              : MotionVector{s.best.x, s.best.y + step};
    const int result = Test(s, candidate);
    if (result >= 1) break;
    step = -step;
    if (++failures == 2) break;
  }
  return failures;
}

bool BlockMatcher::RunPasses(State& s) const {
  s.improving = true;
  int stalls = 0;
  for (;;) {
    if (s.tests >= s.maximum || s.done) return false;
    // This snapshot is what the pass is measured against, and what it returns to if the gain
    // proves too small.
    s.previous = s.best;
    s.previousCost = s.bestCost;
    const int horizontalFailures = Probe(s, true);
    if (s.done) return false;
    const int verticalFailures = Probe(s, false);
    if (s.done) return false;
    const bool stuck = horizontalFailures == 2 && verticalFailures == 2;
    if (s.improving && !stuck) {
      if (s.tests < s.maximum) {
        // Repeats the move of this pass once more in the same direction: from (4, 0) to (6, -2)
        // the extra candidate is (8, -4).
        Test(s, {2 * s.best.x - s.previous.x, 2 * s.best.y - s.previous.y});
        if (s.done) return false;
      }
      // A pass must lower the cost by at least the threshold. With 512, going from 3000 to 2600 is
      // undone but 2400 is kept. After an undo the steps change sign so that the next pass starts
      // on the other side; a second such pass in a row ends this step size.
      if (s.bestCost + threshold_ > s.previousCost) {
        s.best = s.previous;
        s.bestCost = s.previousCost;
        s.stepX = -s.stepX;
        s.stepY = -s.stepY;
        ++stalls;
      } else {
        stalls = 0;
      }
    }
    if (stuck || stalls >= 2) return true;
    if (!s.improving) return false;
  }
}

void BlockMatcher::Store(const State& s, int index, int mode) const {
  // A good-enough match is stored however small its gain; otherwise the best vector must beat the
  // last snapshot by the threshold, or the snapshot is stored.
  const bool gained = s.done || s.bestCost + threshold_ <= s.previousCost;
  Results(mode)[index] = gained ? s.best : s.previous;
  Costs(mode)[index] = gained ? s.bestCost : s.previousCost;
}

void BlockMatcher::Search(int column, int row, int mode, int maximumTests) {
  SetBlock(column, row, mode);
  const int index = row * columns_ + column;
  const MotionVector* results = Results(mode);
  MotionVector candidates[4] = {};
  int count = 1;
  // Candidate 0 stays the zero vector. The others are the vector already in this entry and those
  // to the left and above, which belong to this picture only if macroblocks are searched in raster
  // order.
  candidates[count++] = results[index];
  if (column > 0) candidates[count++] = results[index - 1];
  if (row > 0) candidates[count++] = results[index - columns_];
  for (int i = 1; i < count; ++i) {
    candidates[i] = Rounded(candidates[i], geometry_);
    for (int j = 0; j < i; ++j) {
      // A duplicate becomes the zero vector, which the test loop below skips because candidate 0
      // has covered it. Rounding comes first, so vectors that differ only by less than a step can
      // also drop out.
      if (candidates[j] == candidates[i]) candidates[i] = MotionVector{};
    }
  }

  State s;
  s.maximum = maximumTests;
  Test(s, candidates[0]);
  for (int i = 1; i < count && !s.done; ++i) {
    if (!(candidates[i] == MotionVector{})) Test(s, candidates[i]);
  }
  s.previous = s.best;
  s.previousCost = s.bestCost;

  // The first step grows with the budget but stays within the vector range and never falls below
  // one smallest step. For 34 tests k is 30 / 10 + 1 = 4, so a smallest step of 2 gives passes at
  // 8, 4 and 2.
  const int k = std::max(1, std::min({(maximumTests - 4) / 10 + 1, rangeY_ / geometry_.minStepY,
                                      rangeX_ / geometry_.minStepX}));
  s.stepX = k * geometry_.minStepX;
  s.stepY = k * geometry_.minStepY;
  while (!s.done && RunPasses(s)) {
    s.stepX /= 2;
    s.stepY /= 2;
    // The steps may be negative after a change of direction, so their sizes are compared.
    if (std::abs(s.stepY) < geometry_.minStepY || std::abs(s.stepX) < geometry_.minStepX) break;
  }
  Store(s, index, mode);
}

void BlockMatcher::SearchFine(int column, int row, int mode, int maximumTests) {
  SetBlock(column, row, mode);
  const int index = row * columns_ + column;
  MotionVector* results = Results(mode);
  // The entry must already hold a vector, since it is the only start point apart from the zero
  // vector used when it lies outside the window.
  results[index] = Rounded(results[index], geometry_);

  State s;
  s.maximum = maximumTests;
  std::uint16_t cost = 0;
  if (TestCandidate(results[index], &cost, &s.best, &s.bestCost) == -1) {
    TestCandidate(MotionVector{}, &cost, &s.best, &s.bestCost);
  }
  // TestCandidate bypasses the bookkeeping in Test, so the done flag and the test count are set by
  // hand.
  s.done = s.bestCost <= threshold_;
  s.tests = 1;
  s.previous = s.best;
  s.previousCost = s.bestCost;
  s.stepX = geometry_.minStepX;
  s.stepY = geometry_.minStepY;
  // One call is enough: the steps are already the smallest, so there is nothing to halve.
  if (!s.done) RunPasses(s);
  Store(s, index, mode);
}

}  // namespace venc
