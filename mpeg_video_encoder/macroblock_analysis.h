#pragma once

#include "mpeg_video_encoder/analysis_picture.h"
#include "mpeg_video_encoder/coding_settings.h"
#include "mpeg_video_encoder/video_format.h"

namespace venc {

// The picture coder's per-picture analysis: motion search, prediction modes, frame or field
// motion and the vector extremes that give the f_codes. References come resolved with the
// picture, so the analysis needs no picture store.
class MacroblockAnalysis {
public:
    virtual ~MacroblockAnalysis() = default;
    virtual bool Init(const CodingSettings& settings, const VideoFormat& format) = 0;
    // False for a coding type other than I, P or B, or a picture the analysis cannot search.
    virtual bool AnalysePicture(AnalysisPicture& picture) = 0;
};

// Zero forward frame vectors: a repeated picture is coded as skipped macroblocks.
void ZeroForwardVectors(const AnalysisPicture& picture);

// Frame-motion macroblocks contribute their frame vector, field-motion ones the horizontal
// components of both field vectors and their vertical components doubled (frame units).
void RecordExtremes(const AnalysisPicture& picture, bool forward, const std::uint8_t* include);

}  // namespace venc
