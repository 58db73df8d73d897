/*
 * Chooses one quantiser for changed and one for unchanged macroblocks and spreads them over a
 * table with an entry per macroblock. A picture runs through BeginPicture, GetFirstQuantiser,
 * NextQuantiser before each later macroblock, and EndPicture. The last two charge the bits written
 * since the previous reading to the macroblock just coded. EndPicture turns those sums into the
 * model from which the next picture of the same coding type is planned.
 */
#include "mpeg_video_encoder/coding/quantiser_plan.h"

#include <algorithm>

namespace venc {

bool QuantiserPlan::Init(VideoBitWriter* writer, int columns, int rows, bool nonLinear, bool mpeg2,
                         int type) {
  if (!writer || columns <= 0 || rows <= 0) return false;
  mbColumns_ = columns;
  mbRows_ = rows;
  mbCount_ = columns * rows;
  quantisers_.assign(static_cast<std::size_t>(mbCount_), 31);
  qScaleType_ = nonLinear;
  bitWriter_ = writer;
  minimumQuantiser_ = mpeg2 ? 1 : 2;
  controlType_ = type;
  static constexpr float kStartBytes[3] = {350.0f, 300.0f, 250.0f};
  for (int t = 0; t < 3; ++t) {
    const float bytes = qScaleType_ ? kStartBytes[t] / 2 : kStartBytes[t];
    changed_[t] = unchanged_[t] = Model{bytes, 1};
  }
  return true;
}

void QuantiserPlan::BeginPicture(const QuantiserPicture& picture, int target, int /*maxBytes*/,
                                 int packed) {
  codingType_ = picture.codingType;
  changedFlags_ = picture.changeFlags;
  changedCount_ = picture.changedCount;
  targetBytes_ = target;
  // A packed value of 331 gives 331 / 32 = 10 for unchanged and 331 % 32 = 11 for changed
  // macroblocks. The remainder cannot exceed 31, so it needs only the lower bound. Both values
  // last only under control type 2, as Plan replaces them otherwise.
  unchangedQ_ = std::clamp(packed / 32, minimumQuantiser_, 31);
  changedQ_ = std::max(packed % 32, minimumQuantiser_);
  changedBits_ = unchangedBits_ = 0;
  macroblockIndex_ = 0;
  // The result is dropped on purpose: this restarts the count so that bits written before the
  // slices are not charged to the first macroblock.
  bitWriter_->GetBitsSinceLastCall();
  Plan();
}

// Whatever the unchanged macroblocks are expected to take at quantiser 31 is
// left over for the changed ones.
void QuantiserPlan::Plan() {
  const int t = codingType_ - 1;
  if (controlType_ != 2) {
    const int k = changedCount_, n = mbCount_;
    unchangedQ_ = 31;
    // Bytes are taken to be inversely proportional to the quantiser. With 1350 macroblocks, 350 of
    // them changed, both models at 300 bytes for quantiser 1 and a target of 30000, the unchanged
    // ones take about 9677, each changed one gets about 58, and 300 / 58 + 0.5 truncates to
    // quantiser 5.
    const double expected =
        static_cast<double>(unchanged_[t].bytes) * unchanged_[t].quantiser * (n - k) / 31.0;
    const double left = targetBytes_ - expected;
    // The floor of one byte also covers a picture with no changed macroblocks, which would
    // otherwise divide by zero.
    const double perChanged = (k > 0 && left >= k) ? left / k : 1.0;
    const auto q = static_cast<int>(changed_[t].bytes * changed_[t].quantiser / perChanged + 0.5);
    changedQ_ = std::clamp(q, minimumQuantiser_, 31);
    bytesPerChanged_ = static_cast<float>(perChanged);
  }
  for (int i = 0; i < mbCount_; ++i)
    quantisers_[static_cast<std::size_t>(i)] = changedFlags_[i] ? changedQ_ : unchangedQ_;
}

void QuantiserPlan::Account() {
  const int bits = bitWriter_->GetBitsSinceLastCall();
  if (changedFlags_[macroblockIndex_]) changedBits_ += bits;
  else unchangedBits_ += bits;
}

int QuantiserPlan::GetFirstQuantiser() {
  macroblockIndex_ = 0;
  return quantisers_[0];
}

int QuantiserPlan::NextQuantiser() {
  Account();
  // A call past the end stays on the last macroblock instead of reading beyond the table.
  macroblockIndex_ = std::min(macroblockIndex_ + 1, mbCount_ - 1);
  return quantisers_[static_cast<std::size_t>(macroblockIndex_)];
}

// Measured bytes replace the model when they exceed it; below it they are
// blended in, weighted by how many macroblocks they come from.
void QuantiserPlan::Refine(Model& model, long long bits, int count, int usedQuantiser) const {
  if (count <= 0) return;
  const double measured = static_cast<double>(bits) / (8.0 * count);
  // The old model is rescaled to the quantiser just used before comparing: 60 bytes at quantiser
  // 10 predict 30 at 20.
  const double predicted = static_cast<double>(model.bytes) * model.quantiser / usedQuantiser;
  const int quarter = mbCount_ / 4;
  model.bytes = static_cast<float>(measured > predicted ? measured
                                                        : (quarter * measured + count * predicted) /
                                                              (quarter + count));
  model.quantiser = usedQuantiser;
}

void QuantiserPlan::EndPicture() {
  // No NextQuantiser call follows the last macroblock, so its bits are collected here, before the
  // sums are used.
  Account();
  const int t = codingType_ - 1;
  Refine(unchanged_[t], unchangedBits_, mbCount_ - changedCount_, unchangedQ_);
  Refine(changed_[t], changedBits_, changedCount_, changedQ_);
}

}  // namespace venc
