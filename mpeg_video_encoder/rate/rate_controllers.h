#pragma once

#include "mpeg_video_encoder/rate/rate_control.h"

namespace venc {

// One quantiser per picture type, packed for the plain coder's quantiser plan;
// the target is the type's share of the maximum rate, bounded by the buffer.
class FixedQuantiserRateControl : public VideoRateControlBase {
 public:
  bool Init(const RateControlSettings& settings) override;
  RateDecision BeginPicture(const RatePicture& picture, int headerBytes) override;
  int EndPicture(int pictureBytes, float quantiser) override;

 private:
  float quantiserValue_[3] = {};
};

// Constant bit rate: the group budget steered by how far the stream has run
// ahead of or behind its plan, and a power model of bytes against quantiser.
class ConstantBitRateControl : public VideoRateControlBase {
 public:
  bool Init(const RateControlSettings& settings) override;
  RateDecision BeginPicture(const RatePicture& picture, int headerBytes) override;
  int EndPicture(int pictureBytes, float quantiser) override;

 private:
  float Quantiser(int targetBytes) const;

  double exponent_ = 2.0 / 3.0;
  float minimumStep_ = 2.0f;
  double bytesPerGop_ = 0.0;
  double deviation_ = 0.0;
  double upperDeviation_ = 0.0;
  double lowerDeviation_ = 0.0;
  int lastBytes_[3] = {};
  float lastQuantiser_[3] = {};
};

// Variable bit rate around an average, held under a maximum rate by a second
// account against the maximum-rate plan.
class VariableBitRateControl : public VideoRateControlBase {
 public:
  bool Init(const RateControlSettings& settings) override;
  RateDecision BeginPicture(const RatePicture& picture, int headerBytes) override;
  int EndPicture(int pictureBytes, float quantiser) override;

 private:
  double Deviation() const;
  float Quantiser(int targetBytes) const;
  double Projected(float quantiser, int pictureBytes, int referenceBytes) const;
  void UpdateModel(float quantiser, int pictureBytes);

  double exponent_ = 2.0 / 3.0;
  std::vector<double> maxPicturePlan_;
  double bytesPerGop_ = 0.0;
  double averageDeviation_ = 0.0;
  double peakDeviation_ = 0.0;
  double headroom_ = 1.0;
  double rateSpan_ = 0.0;
  float intraReference_ = 0.0f;
  int lastBytes_[3] = {};
  float lastQuantiser_[3] = {};
};

// A fixed quantiser per picture type and no size bound of its own: the bit
// writer's capacity is then the only limit on a picture.
class ConstantQualityRateControl : public VideoRateControlBase {
 public:
  // False when asked to keep a VBV, which this controller does not model.
  bool Init(const RateControlSettings& settings) override;
  RateDecision BeginPicture(const RatePicture& picture, int headerBytes) override;
  int EndPicture(int pictureBytes, float quantiser) override;

 private:
  int quantiser_[3] = {};
};

}  // namespace venc
