/*
 * Hands out the configured quantiser of the picture's type and sets no size limit. Nothing is fed
 * back: EndPicture ignores the size and asks for no stuffing.
 */
#include "mpeg_video_encoder/rate/rate_controllers.h"

#include <limits>

namespace venc {

bool ConstantQualityRateControl::Init(const RateControlSettings& s) {
  InitGop(s, s.bitRate);
  // The mask keeps the quantiser within 0 to 31.
  for (int t = 0; t < 3; ++t) quantiser_[t] = s.fixedQuantisers[t] & 31;
  return !s.vbv;
}

RateDecision ConstantQualityRateControl::BeginPicture(const RatePicture& picture,
                                                      int /*headerBytes*/) {
  Latch(picture);
  RateDecision d;
  d.quantiser = static_cast<float>(quantiser_[Index(codingType)]);
  d.vbvDelay = 65535;
  d.targetBytes = std::numeric_limits<int>::max();
  d.maxBytes = std::numeric_limits<int>::max();
  return d;
}

int ConstantQualityRateControl::EndPicture(int /*pictureBytes*/, float /*quantiser*/) { return 0; }

}  // namespace venc
