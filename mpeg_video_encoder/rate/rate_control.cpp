/*
 * Splits the bytes of one group of pictures among its members by type and supplies the state the
 * controllers share. InitGop runs from their Init, and Latch at the start of BeginPicture, because
 * later steps index their tables by the latched type.
 */
#include "mpeg_video_encoder/rate/rate_control.h"

#include "mpeg_video_encoder/schedule/gop_pattern.h"

namespace venc {

VideoRateControlBase::VideoRateControlBase() : typeWeight{4.0f, 2.0f, 1.0f} {}

void VideoRateControlBase::InitGop(const RateControlSettings& s, int bitRate) {
  qScaleType = s.qScaleType;
  gopSize = s.gopSize;
  const GopPattern pattern(GopPattern::Order::Coding, s.gopSize, s.referenceDistance,
                           s.encodedImageDistance, s.uniformGroups);
  // The second group stands for every later one.
  std::vector<float> weights(static_cast<std::size_t>(gopSize), 0.0f);
  float sum = 0.0f;
  for (int i = 0; i < gopSize; ++i) {
    const int number = gopSize + i;
    // A flagged picture gets no share of the plan.
    const float w =
        pattern.GetPictureFlag(number) ? 0.0f : typeWeight[Index(pattern.GetPictureType(number))];
    weights[static_cast<std::size_t>(i)] = w;
    sum += w;
  }
  const double scale = static_cast<double>(bitRate) * 0.125 * gopSize /
                       (static_cast<double>(sum) * static_cast<double>(s.pictureRate));
  picturePlan.assign(static_cast<std::size_t>(gopSize), 0.0);
  for (int i = 0; i < gopSize; ++i)
    picturePlan[static_cast<std::size_t>(i)] = weights[static_cast<std::size_t>(i)] * scale;
  static constexpr double kSeed[3] = {250.0, 220.0, 200.0};
  const double divisor = s.qScaleType ? 512.0 : 256.0;
  for (int t = 0; t < 3; ++t) {
    typeTarget[t] = static_cast<int>(typeWeight[t] * scale);
    complexity[t] =
        static_cast<double>(static_cast<long long>(kSeed[t] * s.width * s.height / divisor));
  }
}

void VideoRateControlBase::Latch(const RatePicture& picture) {
  bypass = picture.bypass;
  patternFlag = picture.patternFlag;
  codingType = picture.codingType;
}

}  // namespace venc
