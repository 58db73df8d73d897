#pragma once

#include "mpeg_video_encoder/common/coding_settings.h"
#include "mpeg_video_encoder/motion/analysis_steps.h"
#include "mpeg_video_encoder/motion/macroblock_classifier.h"
#include "mpeg_video_encoder/motion/motion_search_setup.h"
#include "mpeg_video_encoder/motion/stepped_searcher.h"
#include "mpeg_video_encoder/motion/vector_predictor.h"

#include <vector>

namespace venc {

// Analysis of the rate-controlled coder: interlace detection, stepped frame and field searches
// from projected vectors, the prediction choice and the frame/field decision.
class AdaptiveAnalysis {
 public:
  bool Init(const CodingSettings& settings, const VideoFormat& format);
  // False for a coding type other than I, P or B.
  bool AnalysePicture(AnalysisPicture& picture);

 private:
  void SearchDirection(bool forward);
  void SearchMacroblock(int column, int row, bool interlaced, bool forward);
  void ChooseMotionTypes();

  AdaptiveMotionSearchSetup setup_;
  VectorPredictor predictor_;
  SteppedSearcher searcher_;
  MacroblockClassifier classifier_;
  int columns_ = 0, rows_ = 0, count_ = 0;
  std::vector<MotionVector> forwardStore_, backwardStore_;
};

}  // namespace venc
