#pragma once

#include "mpeg_video_encoder/kernels/sad_kernels.h"
#include "mpeg_video_encoder/motion/field_interpolator.h"
#include "mpeg_video_encoder/motion/motion_search_setup.h"

namespace venc {

enum PredictionMode { kIntraMode = 0, kForwardMode = 1, kBackwardMode = 2, kBothMode = 3 };

// Chosen mode and cost of a macroblock with both directions: ties go forward, backward,
// intra, both in that order.
struct ModeChoice {
  int mode = kIntraMode;
  std::uint16_t cost = 0;
};
ModeChoice ChooseOfTwoDirections(std::uint16_t forwardCost, std::uint16_t backwardCost,
                                 std::uint16_t activity, std::uint16_t bidirectionalCost);

// Whole-macroblock decisions of the analyses: interlace, change, zero-vector costs and the
// prediction mode of every macroblock.
class MacroblockClassifier {
 public:
  virtual ~MacroblockClassifier() = default;

  void Init(MotionSearchSetup* setup, const VideoFormat& format);

  void DetectInterlace();
  void MarkChanged();
  void ZeroVectorCosts(bool forward);
  void ChooseAdaptive();
  void ChoosePlain();
  void PrepareBidirectional();
  std::uint16_t BidirectionalCost(int column, int row) const;

 private:
  struct BidirectionalContext {
    int h = 1, v = 1;
    SadDims frame{16, 16};
    SadDims field{16, 8};
    int stride = 0;
    const MotionVector* frameVectors[2] = {};  // forward, backward
    const MotionVector* firstVectors[2] = {};
    const MotionVector* secondVectors[2] = {};
    const std::uint8_t* current = nullptr;
    const std::uint8_t* references[2] = {};
    bool secondFieldSearch = false;
    const std::uint8_t* interlaced = nullptr;
  };

  void ChooseIntra();
  void ChooseOneReference(bool forward, bool plain);
  void ChooseBidirectional(bool plain);
  std::uint16_t FieldPairCost(int column, int row, const MotionVector* const vectors[2][2]) const;
  FrameRecord& Record() const { return *setup_->Picture()->current.record; }

  MotionSearchSetup* setup_ = nullptr;
  SadKernels kernels_;
  FieldInterpolator interpolator_;
  int columns_ = 0, rows_ = 0, count_ = 0;
  BidirectionalContext bi_;
};

}  // namespace venc
