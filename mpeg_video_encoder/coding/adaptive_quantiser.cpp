#include "mpeg_video_encoder/coding/adaptive_quantiser.h"

#include <algorithm>

namespace venc {

namespace {
constexpr int kClassCount = 256;
constexpr int kSensitiveFloor = 4;
constexpr int kConstantQuality = 2;
}  // namespace

bool AdaptiveQuantiser::Init(VideoBitWriter* writer, int columns, int rows, bool nonLinear,
                             bool isMpeg2, int type) {
  if (!writer || columns <= 0 || rows <= 0) return false;
  mbColumns_ = columns;
  mbRows_ = rows;
  mbCount_ = columns * rows;
  quantisers_.assign(static_cast<std::size_t>(mbCount_), 0);
  classes_.assign(static_cast<std::size_t>(mbCount_), 0);
  rowBudget_.assign(static_cast<std::size_t>(rows), 0);
  sensitive_.assign(static_cast<std::size_t>(mbCount_), 0);
  qScaleType_ = nonLinear;
  bitWriter_ = writer;
  mpeg2_ = isMpeg2;
  minimumQuantiser_ = mpeg2_ ? 1 : 2;
  controlType_ = type;
  return true;
}

int AdaptiveQuantiser::Limit(int q) const { return std::clamp(q, minimumQuantiser_, 31); }

void AdaptiveQuantiser::BeginPicture(const QuantiserPicture& picture, float q, int target,
                                     int maxBytes) {
  maximumBytes_ = maxBytes - 2000;
  targetBytes_ = target;
  startQuantiser_ = q;
  offsetSum_ = 0;
  activityShift_ = picture.sizeCode == 4                              ? 6
                   : (picture.sizeCode == 6 || picture.sizeCode == 7) ? 7
                                                                      : 8;
  baseQuantiser_ = std::clamp(q, static_cast<float>(minimumQuantiser_), 31.0f);
  baseQ_ = static_cast<int>(baseQuantiser_ + 0.5f);
  startBytes_ = bitWriter_->GetByteCount();
  rowTarget_ = target / mbRows_;
  rowOffset_ = 0;
  quantiserSum_ = 0;
  bytesAtRowEnd_ = 0;
  row_ = column_ = macroblockIndex_ = rowsClosed_ = 0;
  if (controlType_ != kConstantQuality) {
    SetRowBudgets(picture.codingType);
    SetActivityQuantisers(picture);
  }
  if (!mpeg2_) MarkSensitive(picture);
}

// Each row may take its share of the target, plus a type-dependent allowance
// up to the picture's maximum, counted cumulatively from the first row.
void AdaptiveQuantiser::SetRowBudgets(int codingType) {
  targetBytes_ =
      std::min(targetBytes_, static_cast<int>(static_cast<long long>(maximumBytes_) * 14 / 16));
  if (controlType_ == 0)
    maximumBytes_ =
        std::min(maximumBytes_, static_cast<int>(static_cast<long long>(targetBytes_) * 12 / 8));
  targetBytes_ = std::max(targetBytes_, 0);
  maximumBytes_ = std::max(maximumBytes_, 0);
  rowTarget_ = targetBytes_ / mbRows_;
  rowThreshold_ = controlType_ == 0 ? rowTarget_ : 2 * rowTarget_;
  long long percent =
      targetBytes_ == 0 ? 0 : static_cast<long long>(maximumBytes_) * 100 / targetBytes_;
  static constexpr int kCapCbr[3] = {120, 130, 150};
  static constexpr int kCapOther[3] = {200, 300, 300};
  percent = std::min<long long>(percent, (controlType_ == 0 ? kCapCbr : kCapOther)[codingType - 1]);
  const long long perRow = static_cast<long long>(rowTarget_) * percent / 100;
  for (int i = 0; i < mbRows_; ++i)
    rowBudget_[static_cast<std::size_t>(i)] = static_cast<std::int32_t>((i + 1) * perRow);
}

// The macroblock's activity after a cross-shaped minimum, so that a busy
// macroblock next to a flat one is quantised as the flat one.
int AdaptiveQuantiser::ActivityClass(const QuantiserPicture& picture, int i) const {
  int value = picture.activities[i];
  const int r = i / mbColumns_;
  if (r > 0 && r < mbRows_ - 1) {
    value = std::min({value, static_cast<int>(picture.activities[i - 1]),
                      static_cast<int>(picture.activities[i + 1]),
                      static_cast<int>(picture.activities[i - mbColumns_]),
                      static_cast<int>(picture.activities[i + mbColumns_])});
  }
  // Activities beyond the histogram share its top class.
  return std::min(value >> activityShift_, kClassCount - 1);
}

void AdaptiveQuantiser::SetActivityQuantisers(const QuantiserPicture& picture) {
  const int spread =
      std::min({31 - baseQ_, std::max(baseQ_ - minimumQuantiser_, 0), qScaleType_ ? 5 : 3});
  if (spread <= 0 || !picture.activities) {
    std::fill(quantisers_.begin(), quantisers_.end(), baseQ_);
    return;
  }
  const int k = std::max(spread - 2, 1);
  int histogram[kClassCount] = {};
  for (int i = 0; i < mbCount_; ++i) {
    classes_[static_cast<std::size_t>(i)] = ActivityClass(picture, i);
    ++histogram[classes_[static_cast<std::size_t>(i)]];
  }
  const int half = mbCount_ / 2;
  // Tiny pictures would divide by zero; one macroblock a step is the finest spread.
  const int lowerStep = std::max(half / (k + 1), 1);
  const int upperStep = std::max((mbCount_ - half) / (k + 1), 1);
  int classQuantiser[kClassCount] = {};
  int running = 0;
  for (int c = 0; c < kClassCount; ++c) {
    running += histogram[c];
    classQuantiser[c] = baseQ_ + (running - half) / (running <= half ? lowerStep : upperStep);
  }
  for (int i = 0; i < mbCount_; ++i)
    quantisers_[static_cast<std::size_t>(i)] =
        classQuantiser[classes_[static_cast<std::size_t>(i)]];
}

// MPEG-1 shows coarse quantisation on poorly predicted macroblocks most.
void AdaptiveQuantiser::MarkSensitive(const QuantiserPicture& picture) {
  std::fill(sensitive_.begin(), sensitive_.end(), 0);
  if (picture.codingType == 1 || !picture.predictionModes || !picture.chosenCosts) return;
  const auto threshold = static_cast<std::uint16_t>(255 << (activityShift_ - 5));
  for (int i = 0; i < mbCount_; ++i)
    sensitive_[static_cast<std::size_t>(i)] =
        picture.predictionModes[i] != 0 && picture.chosenCosts[i] > threshold;
}

int AdaptiveQuantiser::GetQuantiserScale() const {
  if (controlType_ == kConstantQuality) return Limit(baseQ_);
  return Limit(quantisers_[0]);
}

void AdaptiveQuantiser::CloseRow() {
  const int used = bitWriter_->GetByteCount() - startBytes_;
  if (used - bytesAtRowEnd_ > rowThreshold_ &&
      rowBudget_[static_cast<std::size_t>(rowsClosed_)] <= used)
    ++rowOffset_;
  bytesAtRowEnd_ = used;
  offsetSum_ += rowOffset_;
  ++rowsClosed_;
}

int AdaptiveQuantiser::NextQuantiser() {
  if (controlType_ == kConstantQuality) return Limit(baseQ_);
  // A row is judged once all its macroblocks are written, as the next one starts.
  if (column_ == 0 && macroblockIndex_ > 0 && rowsClosed_ < row_) CloseRow();
  const int index = std::min(macroblockIndex_, mbCount_ - 1);
  int q = quantisers_[static_cast<std::size_t>(index)] + rowOffset_;
  if (sensitive_[static_cast<std::size_t>(index)]) q = std::max(q, kSensitiveFloor);
  q = Limit(q);
  quantiserSum_ += q;
  ++macroblockIndex_;
  if (++column_ == mbColumns_) {
    column_ = 0;
    ++row_;
  }
  return q;
}

float AdaptiveQuantiser::GetPictureQuantiser() {
  if (controlType_ != kConstantQuality && macroblockIndex_ >= mbCount_ && rowsClosed_ < mbRows_)
    CloseRow();
  const float q =
      controlType_ == 0
          ? static_cast<float>(quantiserSum_) / static_cast<float>(mbCount_)
          : startQuantiser_ + static_cast<float>(offsetSum_) / static_cast<float>(mbRows_);
  return std::clamp(q, static_cast<float>(minimumQuantiser_), 31.0f);
}

}  // namespace venc
