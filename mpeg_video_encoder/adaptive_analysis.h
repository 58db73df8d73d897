#pragma once

#include "mpeg_video_encoder/macroblock_analysis.h"
#include "mpeg_video_encoder/macroblock_classifier.h"
#include "mpeg_video_encoder/motion_search_setup.h"
#include "mpeg_video_encoder/stepped_searcher.h"
#include "mpeg_video_encoder/vector_predictor.h"

#include <vector>

namespace venc {

// Analysis of the rate-controlled coder: interlace detection, stepped frame and field searches
// from projected vectors, the prediction choice and the frame/field decision.
class AdaptiveAnalysis : public MacroblockAnalysis {
public:
    bool Init(const CodingSettings& settings, const VideoFormat& format) override;
    bool AnalysePicture(AnalysisPicture& picture) override;

private:
    void SearchDirection(bool forward);
    void SearchMacroblock(int column, int row, bool interlaced, bool forward);
    void ChooseMotionTypes();

    AdaptiveMotionSearchSetup setup;
    VectorPredictor predictor;
    SteppedSearcher searcher;
    MacroblockClassifier classifier;
    int columns = 0, rows = 0, count = 0;
    std::vector<MotionVector> forwardStore, backwardStore;
};

}  // namespace venc
