/*
 * Steers picture sizes so that the bytes written follow the group plan. BeginPicture derives a
 * target from the running deviation and a starting quantiser from the last picture of the same
 * type; EndPicture books the real size and updates that model. The two must alternate, as each
 * adds its part to the deviation.
 */
#include "mpeg_video_encoder/rate/rate_controllers.h"

#include <cmath>

namespace venc {

bool ConstantBitRateControl::Init(const RateControlSettings& s) {
  InitGop(s, s.bitRate);
  // Needs the intra target in bits, so InitGop has to run first.
  vbv.InitTargeted(s.vbv, s.bitRate, s.pictureRate, s.vbvBufferSize, 8 * typeTarget[0]);
  deviation_ = 0.0;
  bytesPerGop_ =
      static_cast<double>(s.bitRate) * 0.125 * s.gopSize / static_cast<double>(s.pictureRate);
  upperDeviation_ = 0.75 * (vbv.GetFullnessBytes() - typeTarget[0]);
  lowerDeviation_ = 0.75 * (vbv.GetFullnessBytes() - vbv.GetSizeBytes());
  for (int t = 0; t < 3; ++t) {
    lastBytes_[t] = typeTarget[t];
    lastQuantiser_[t] = static_cast<float>(complexity[t]) / static_cast<float>(typeTarget[t]);
  }
  return true;
}

float ConstantBitRateControl::Quantiser(int targetBytes) const {
  const int t = Index(codingType);
  // Size is taken to fall as quantiser to the power 1.5: after 8000 bytes at quantiser 5, a target
  // of 1000 gives 5 * 8^(2/3) = 20.
  return static_cast<float>(lastQuantiser_[t] *
                            std::pow(static_cast<double>(lastBytes_[t]) / targetBytes, exponent_));
}

RateDecision ConstantBitRateControl::BeginPicture(const RatePicture& picture, int headerBytes) {
  Latch(picture);
  const int k = pictureCounter % gopSize;
  RateDecision d;
  vbv.BeginPicture(headerBytes, &d.maxBytes, &d.vbvDelay);

  // A positive deviation means too many bytes spent. An overrun of a tenth of the group gives a
  // share of 0.2, so the target drops to 80 percent.
  double share = 2.0 * deviation_ / bytesPerGop_;
  if (deviation_ > upperDeviation_) share = 0.5;
  else if (deviation_ < lowerDeviation_) share = 4.0 * share;
  int target = static_cast<int>(typeTarget[Index(codingType)] * (1.0 - share));
  if (codingType == 2 && patternFlag) target = (3 * target) >> 2;
  if (codingType == 1 && k != 0)  // an intra picture put in by a scene cut
    target = static_cast<int>(target * 0.8);
  d.targetBytes = target;
  deviation_ += headerBytes - picturePlan[static_cast<std::size_t>(k)];

  // Leaves before the power model, which would divide by this target.
  if (target < 1) {
    d.quantiser = 31.0f;
    ++pictureCounter;
    return d;
  }
  float q = Quantiser(target);
  if (pictureCounter >= gopSize) {
    if (codingType == 1) {
      if (q < lastQuantiser_[0] - 5.0f) q = lastQuantiser_[0] - 5.0f;
      else if (q > 31.0f) q = 31.0f;
    } else {
      const float floor = (codingType == 2 ? lastQuantiser_[0] : lastQuantiser_[1]) - minimumStep_;
      if (q < floor) q = floor;
    }
  }
  d.quantiser = q;
  ++pictureCounter;
  return d;
}

int ConstantBitRateControl::EndPicture(int pictureBytes, float quantiser) {
  const int stuffing = vbv.EndPicture(pictureBytes);
  deviation_ += pictureBytes + stuffing;
  // Repeated and rebuilt pictures are not typical of their type, so they count in the deviation
  // but not in the model.
  if (!bypass && !patternFlag) {
    lastQuantiser_[Index(codingType)] = quantiser;
    lastBytes_[Index(codingType)] = pictureBytes;
  }
  return stuffing;
}

}  // namespace venc
