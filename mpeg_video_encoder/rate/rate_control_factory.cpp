/*
 * Picks the rate controller; the caller still has to run Init on it.
 */
#include "mpeg_video_encoder/rate/rate_controllers.h"

namespace venc {

std::unique_ptr<VideoRateControlBase> CreateRateControl(bool adaptiveCoder, int controlType) {
  // The plain coder ignores controlType.
  if (!adaptiveCoder) return std::make_unique<FixedQuantiserRateControl>();
  switch (controlType) {
    case BCT_CBR:
      return std::make_unique<ConstantBitRateControl>();
    case BCT_VBR:
      return std::make_unique<VariableBitRateControl>();
    case BCT_VBR_Q:
      return std::make_unique<ConstantQualityRateControl>();
    default:
      // An unknown type yields null, so the result needs checking before use.
      return nullptr;
  }
}

}  // namespace venc
