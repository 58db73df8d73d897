#pragma once

#include "mpeg_video_encoder/common/video_format.h"
#include "mpeg_video_encoder/kernels/sad_kernels.h"
#include "mpeg_video_encoder/motion/analysis_picture.h"
#include "mpeg_video_encoder/motion/search_geometry.h"

namespace venc {

// Step search of the plain analysis. Results go into the current picture's motion data, in the
// direction of the reference.
class BlockMatcher : public SadKernels {
 public:
  // fCodes: horizontal and vertical.
  void Init(const VideoFormat& format, const std::uint8_t fCodes[2], KernelChoice level);
  // False for an unknown size code.
  bool Prepare(const PictureFacts& current, const PictureFacts& reference, int sizeCode,
               bool threshold);
  void SetBlock(int column, int row, int mode);
  // -1 outside the window, 0 no gain, 1 a better cost, 2 good enough (taken even when not better).
  int TestCandidate(MotionVector candidate, std::uint16_t* cost, MotionVector* best,
                    std::uint16_t* bestCost) const;

  // Full search from the start candidates with halving steps.
  void Search(int column, int row, int mode, int maximumTests);
  // Refinement of the macroblock's own entry with the smallest steps.
  void SearchFine(int column, int row, int mode, int maximumTests);

  const SearchGeometry& Geometry() const { return geometry_; }

 private:
  struct State {
    MotionVector best;
    std::uint16_t bestCost = 65535;
    MotionVector previous;
    std::uint16_t previousCost = 65535;
    int tests = 0;
    int maximum = 0;
    bool improving = true;
    bool done = false;
    int stepX = 0, stepY = 0;
  };

  MotionVector* Results(int mode) const;
  std::uint16_t* Costs(int mode) const;
  int Test(State& s, MotionVector candidate) const;
  int Probe(State& s, bool horizontal) const;
  // The passes of one step size: true when they stopped moving (time for a smaller step),
  // false when the search is over.
  bool RunPasses(State& s) const;
  void Store(const State& s, int index, int mode) const;

  int columns_ = 0, rows_ = 0;
  int rangeX_ = 0, rangeY_ = 0;
  SearchGeometry geometry_;
  const std::uint8_t* currentLuma_ = nullptr;
  const std::uint8_t* referenceLuma_ = nullptr;
  int stride_ = 0;
  MacroblockMotionData* motion_ = nullptr;
  bool forwardDirection_ = true;
  std::uint16_t frameThreshold_ = 0, fieldThreshold_ = 0;

  // The block of SetBlock.
  const std::uint8_t* currentBlock_ = nullptr;
  const std::uint8_t* referenceBlock_ = nullptr;
  int blockStride_ = 0;
  SadDims dims_{16, 16};
  SearchLimits limits_;
  std::uint16_t threshold_ = 0;
};

}  // namespace venc
