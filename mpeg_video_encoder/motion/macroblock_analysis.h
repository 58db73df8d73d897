#pragma once

#include "mpeg_video_encoder/common/coding_settings.h"
#include "mpeg_video_encoder/common/video_format.h"

#include <memory>

namespace venc {

class Picture;
class ReferenceList;

// Runs before the slices of a picture: motion per macroblock, the prediction
// mode and motion type of each, and the vector extremes the f_codes follow from.
class MacroblockAnalysis {
 public:
  virtual ~MacroblockAnalysis() = default;
  virtual bool Init(const CodingSettings& settings, ReferenceList* references,
                    const VideoFormat& format) = 0;
  // False for a coding type other than I, P and B.
  virtual bool AnalysePicture(Picture& picture) = 0;
};

// The analysis of the coder variant: adaptive for the rate-controlled coder, else plain.
std::unique_ptr<MacroblockAnalysis> CreateMacroblockAnalysis(bool adaptive);

}  // namespace venc
