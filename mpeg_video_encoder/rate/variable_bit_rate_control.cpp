/*
 * Lets picture sizes vary around an average rate while a second account watches the maximum rate.
 * BeginPicture asks Deviation how much of the nominal target to give up, then Quantiser for a
 * start value; EndPicture books the real size in both accounts and lets UpdateModel learn from it.
 * Headers and plan are booked at the beginning and picture bytes at the end, so the calls must
 * come in pairs.
 */
#include "mpeg_video_encoder/rate/rate_controllers.h"

#include <algorithm>
#include <cmath>

namespace venc {

bool VariableBitRateControl::Init(const RateControlSettings& s) {
  InitGop(s, s.bitRate);
  vbv.InitTargeted(s.vbv, s.maxBitRate, s.pictureRate, s.vbvBufferSize, 8 * typeTarget[0]);
  averageDeviation_ = peakDeviation_ = 0.0;
  bytesPerGop_ =
      static_cast<double>(s.bitRate) * 0.125 * s.gopSize / static_cast<double>(s.pictureRate);
  const double rateRatio = static_cast<double>(s.maxBitRate) / s.bitRate;
  maxPicturePlan_.resize(picturePlan.size());
  for (std::size_t i = 0; i < picturePlan.size(); ++i)
    maxPicturePlan_[i] = static_cast<double>(s.maxBitRate) * picturePlan[i] / s.bitRate;
  for (int t = 0; t < 3; ++t) {
    lastBytes_[t] = typeTarget[t];
    lastQuantiser_[t] = static_cast<float>(complexity[t]) / static_cast<float>(typeTarget[t]);
  }
  intraReference_ = lastQuantiser_[0];
  // Limits how far a target may rise: a maximum of 6 against an average of 4 million gives 0.5, so
  // up to 150 percent of nominal.
  rateSpan_ = rateRatio - 1.0;
  headroom_ = (s.vbvBufferSize * 0.125 - maxPicturePlan_[0]) * 0.5;
  // Keeps the divisor in Deviation positive when the buffer is hardly larger than an intra
  // picture's plan.
  if (headroom_ < 1.0) headroom_ = 1.0;
  return true;
}

// The share of the nominal target to give up: the peak account rules while it
// is overdrawn, else the average account, gentler over the first 32 pictures.
double VariableBitRateControl::Deviation() const {
  if (peakDeviation_ > 0.0) return std::min(0.3 * peakDeviation_ / headroom_, 0.3);
  // m is 1 below picture 32 and 2 from there on, so an overrun of a tenth of a group costs 10
  // percent at first and 5 percent later.
  const int m = std::clamp(pictureCounter >> 4, 1, 2);
  return std::clamp(averageDeviation_ / (m * bytesPerGop_), -rateSpan_, 0.3);
}

// The quantiser that should have produced referenceBytes, given that this one produced
// pictureBytes: 10 at 8000 bytes projects to 40 for 1000 bytes.
double VariableBitRateControl::Projected(float quantiser, int pictureBytes,
                                         int referenceBytes) const {
  return quantiser * std::pow(static_cast<double>(pictureBytes) / referenceBytes, exponent_);
}

float VariableBitRateControl::Quantiser(int targetBytes) const {
  const int t = Index(codingType);
  double q = Projected(lastQuantiser_[t], lastBytes_[t], targetBytes);
  if (codingType != 1) {
    // Ties P and B to the intra level. At the nominal target r equals intraReference_, so a
    // reference of 8 allows 5 to 15 for P and 5 to 18 for B.
    const double r = static_cast<double>(typeTarget[t]) * intraReference_ / targetBytes;
    q = std::min(q, r + (codingType == 2 ? 7.0 : 10.0));
    q = std::max(q, r - 3.0);
  }
  return static_cast<float>(q);
}

RateDecision VariableBitRateControl::BeginPicture(const RatePicture& picture, int headerBytes) {
  Latch(picture);
  const int k = pictureCounter % gopSize;
  RateDecision d;
  vbv.BeginPicture(headerBytes, &d.maxBytes, &d.vbvDelay);

  const int t = Index(codingType);
  int target = static_cast<int>((1.0 - Deviation()) * typeTarget[t]);
  if (codingType == 3) target = std::max(target, typeTarget[t]);
  if (codingType == 2 && patternFlag) target = (3 * target) >> 1;
  d.targetBytes = target;
  d.quantiser = target <= 0 ? 31.0f : Quantiser(target);

  averageDeviation_ += headerBytes - picturePlan[static_cast<std::size_t>(k)];
  peakDeviation_ += headerBytes - maxPicturePlan_[static_cast<std::size_t>(k)];
  ++pictureCounter;
  return d;
}

int VariableBitRateControl::EndPicture(int pictureBytes, float quantiser) {
  const int stuffing = vbv.EndPicture(pictureBytes);
  averageDeviation_ += pictureBytes + stuffing;
  peakDeviation_ += pictureBytes + stuffing;
  // Unused peak rate is not carried over, whereas the average account may go negative and pay for
  // larger pictures later.
  if (peakDeviation_ < 0.0) peakDeviation_ = 0.0;
  if (!bypass && !patternFlag) UpdateModel(quantiser, pictureBytes);
  return stuffing;
}

void VariableBitRateControl::UpdateModel(float quantiser, int pictureBytes) {
  const int t = Index(codingType);
  if (codingType == 1) {
    lastQuantiser_[0] = quantiser;
    lastBytes_[0] = pictureBytes;
    // Restated for the nominal intra size, since Quantiser scales it by the ratio of nominal to
    // actual target.
    intraReference_ = static_cast<float>(Projected(quantiser, pictureBytes, typeTarget[0]));
    return;
  }
  if (static_cast<double>(pictureBytes) * quantiser >
      static_cast<double>(lastBytes_[0]) * lastQuantiser_[0]) {
    // More complex than the last intra picture: the intra model moves too.
    const double intra =
        lastQuantiser_[0] +
        0.3 * (Projected(quantiser, pictureBytes, lastBytes_[0]) - lastQuantiser_[0]);
    // lastBytes_ stays as it is here, because the new quantiser is an estimate for that same size.
    lastQuantiser_[0] = static_cast<float>(intra);
    intraReference_ = static_cast<float>(intra);
    lastQuantiser_[t] += static_cast<float>(
        0.4 * (Projected(quantiser, pictureBytes, lastBytes_[t]) - lastQuantiser_[t]));
    return;
  }
  const double diff = Projected(quantiser, pictureBytes, lastBytes_[t]) - lastQuantiser_[t];
  // A small change replaces the size and quantiser together. A larger one moves only the quantiser
  // by 40 percent: from 10 with a projection of 15 it goes to 12, so one odd picture cannot upset
  // the model.
  if (std::fabs(diff) < 3.0) {
    lastBytes_[t] = pictureBytes;
    lastQuantiser_[t] = quantiser;
  } else {
    lastQuantiser_[t] += static_cast<float>(0.4 * diff);
  }
}

}  // namespace venc
