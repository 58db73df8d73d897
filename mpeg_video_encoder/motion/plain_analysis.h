#pragma once

#include "mpeg_video_encoder/common/coding_settings.h"
#include "mpeg_video_encoder/motion/analysis_steps.h"
#include "mpeg_video_encoder/motion/block_matcher.h"
#include "mpeg_video_encoder/motion/macroblock_classifier.h"
#include "mpeg_video_encoder/motion/motion_search_setup.h"
#include "mpeg_video_encoder/motion/vector_scaler.h"

namespace venc {

// Analysis of the fixed-quantiser coder: change marking, frame searches of the changed
// macroblocks only, and the prediction choice. Every macroblock is a frame macroblock.
class PlainAnalysis {
 public:
  bool Init(const CodingSettings& settings, const VideoFormat& format);
  // False for a coding type other than I, P or B.
  bool AnalysePicture(AnalysisPicture& picture);

 private:
  void MarkChanges(const PictureFacts* compared);
  void SearchDirection(const PictureFacts& reference, bool first);
  // True when the block the vector points at overlaps a macroblock left unchanged in the reference.
  bool MeetsUnchanged(int column, int row, MotionVector vector,
                      const PictureFacts& reference) const;

  MotionSearchSetup setup_;
  VectorScaler scaler_;
  BlockMatcher matcher_;
  MacroblockClassifier classifier_;
  int columns_ = 0, rows_ = 0, count_ = 0;
};

}  // namespace venc
