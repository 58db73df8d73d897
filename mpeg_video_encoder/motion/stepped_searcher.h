#pragma once

#include "mpeg_video_encoder/kernels/sad_kernels.h"
#include "mpeg_video_encoder/motion/search_window.h"

namespace venc {

// Holds one window per search mode and tests candidates against the window's block.
class MotionSearcher : public SadKernels {
 public:
  // -1 outside the window, 0 not better, 1 better, 2 better and good enough.
  int TestCandidate(const SearchWindow& window, MotionVector candidate, MotionVector* best,
                    std::uint16_t* bestCost) const;

 protected:
  SearchWindow& Window(int mode) { return windows[mode - 1]; }

  SearchWindow windows[3];
};

// Step search of the adaptive analysis: a coarse search from predicted and neighbouring
// vectors, a fine search from a given start, both starting from the stored zero-vector cost.
class SteppedSearcher : public MotionSearcher {
 public:
  void Init(const VideoFormat& format);
  // False for an unknown size code.
  bool Prepare(const PictureFacts& current, const PictureFacts& reference, int sizeCode,
               bool threshold);
  void SetEffort(int coarseTests, int fineTests, int codingType);
  // Predicted vectors of the coarse searches, one per macroblock (frame units).
  void SetPredictions(const MotionVector* predicted) { predictions_ = predicted; }
  // start: the fine search's first candidate, none when null.
  void Search(int column, int row, int mode, bool coarse, const MotionVector* start);

 private:
  struct State {
    MotionVector best;
    std::uint16_t bestCost = 0;
    int tests = 0;
    int budget = 0;
    bool done = false;
  };

  int Test(State& s, const SearchWindow& window, MotionVector candidate) const;
  void TestStartCandidates(State& s, const SearchWindow& window, int column, int row);
  // True when the probe along the axis improved the best vector.
  bool Probe(State& s, const SearchWindow& window, int& step, bool horizontal, int bit,
             int& bits) const;

  int minStepX_ = 2, minStepY_ = 2;
  int coarseBudget_ = 0, fineBudget_ = 0;
  int coarseStepX_ = 2, coarseStepY_ = 2, fineStepX_ = 2, fineStepY_ = 2;
  const MotionVector* predictions_ = nullptr;
};

}  // namespace venc
