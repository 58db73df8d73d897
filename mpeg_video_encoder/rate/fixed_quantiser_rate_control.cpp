/*
 * Gives out a packed quantiser per picture type while the buffer model bounds the size.
 * BeginPicture and EndPicture both pass through that model, so they must be called in pairs.
 */
#include "mpeg_video_encoder/rate/rate_controllers.h"

#include <algorithm>

namespace venc {

namespace {
// 992 + q packs 31 for unchanged macroblocks with q for changed ones.
constexpr int kPackedUnchanged31 = 31 * 32;
}  // namespace

bool FixedQuantiserRateControl::Init(const RateControlSettings& s) {
  InitGop(s, s.maxBitRate);
  vbv.InitFixed(s.vbv, s.maxBitRate, s.pictureRate, s.vbvBufferSize);
  for (int t = 0; t < 3; ++t) {
    const int v = s.fixedQuantisers[t];
    // A quantiser of 8 becomes 1000, which splits into 1000 / 32 = 31 and remainder 8. Values
    // above 31 pass unchanged.
    quantiserValue_[t] = static_cast<float>(v <= 31 ? v + kPackedUnchanged31 : v);
  }
  return true;
}

RateDecision FixedQuantiserRateControl::BeginPicture(const RatePicture& picture, int headerBytes) {
  Latch(picture);
  RateDecision d;
  vbv.BeginPicture(headerBytes, &d.maxBytes, &d.vbvDelay);
  // Reads the limit that vbv.BeginPicture has just filled in.
  d.targetBytes = std::min(typeTarget[Index(codingType)], d.maxBytes);
  d.quantiser = quantiserValue_[Index(codingType)];
  ++pictureCounter;
  return d;
}

int FixedQuantiserRateControl::EndPicture(int pictureBytes, float /*quantiser*/) {
  return vbv.EndPicture(pictureBytes);
}

}  // namespace venc
