#include "mpeg_video_encoder/coding/quantiser_plan.h"

#include <algorithm>

namespace venc {

bool QuantiserPlan::Init(VideoBitWriter* writer, int columns, int rows, bool nonLinear, bool mpeg2,
                         int type) {
  if (!writer || columns <= 0 || rows <= 0) return false;
  mbColumns = columns;
  mbRows = rows;
  mbCount = columns * rows;
  quantisers.assign(static_cast<std::size_t>(mbCount), 31);
  qScaleType = nonLinear;
  bitWriter = writer;
  minimumQuantiser = mpeg2 ? 1 : 2;
  controlType = type;
  static constexpr float kStartBytes[3] = {350.0f, 300.0f, 250.0f};
  for (int t = 0; t < 3; ++t) {
    const float bytes = qScaleType ? kStartBytes[t] / 2 : kStartBytes[t];
    changed[t] = unchanged[t] = Model{bytes, 1};
  }
  return true;
}

void QuantiserPlan::BeginPicture(const QuantiserPicture& picture, int target, int /*maxBytes*/,
                                 int packed) {
  codingType = picture.codingType;
  changedFlags = picture.changeFlags;
  changedCount = picture.changedCount;
  targetBytes = target;
  unchangedQ = std::clamp(packed / 32, minimumQuantiser, 31);
  changedQ = std::max(packed % 32, minimumQuantiser);
  changedBits = unchangedBits = 0;
  macroblockIndex = 0;
  bitWriter->GetBitsSinceLastCall();
  Plan();
}

// Whatever the unchanged macroblocks are expected to take at quantiser 31 is
// left over for the changed ones.
void QuantiserPlan::Plan() {
  const int t = codingType - 1;
  if (controlType != 2) {
    const int k = changedCount, n = mbCount;
    unchangedQ = 31;
    const double expected =
        static_cast<double>(unchanged[t].bytes) * unchanged[t].quantiser * (n - k) / 31.0;
    const double left = targetBytes - expected;
    const double perChanged = (k > 0 && left >= k) ? left / k : 1.0;
    const auto q = static_cast<int>(changed[t].bytes * changed[t].quantiser / perChanged + 0.5);
    changedQ = std::clamp(q, minimumQuantiser, 31);
    bytesPerChanged = static_cast<float>(perChanged);
  }
  for (int i = 0; i < mbCount; ++i)
    quantisers[static_cast<std::size_t>(i)] = changedFlags[i] ? changedQ : unchangedQ;
}

void QuantiserPlan::Account() {
  const int bits = bitWriter->GetBitsSinceLastCall();
  if (changedFlags[macroblockIndex]) changedBits += bits;
  else unchangedBits += bits;
}

int QuantiserPlan::GetFirstQuantiser() {
  macroblockIndex = 0;
  return quantisers[0];
}

int QuantiserPlan::NextQuantiser() {
  Account();
  macroblockIndex = std::min(macroblockIndex + 1, mbCount - 1);
  return quantisers[static_cast<std::size_t>(macroblockIndex)];
}

// Measured bytes replace the model when they exceed it; below it they are
// blended in, weighted by how many macroblocks they come from.
void QuantiserPlan::Refine(Model& model, long long bits, int count, int usedQuantiser) const {
  if (count <= 0) return;
  const double measured = static_cast<double>(bits) / (8.0 * count);
  const double predicted = static_cast<double>(model.bytes) * model.quantiser / usedQuantiser;
  const int quarter = mbCount / 4;
  model.bytes = static_cast<float>(measured > predicted ? measured
                                                        : (quarter * measured + count * predicted) /
                                                              (quarter + count));
  model.quantiser = usedQuantiser;
}

void QuantiserPlan::EndPicture() {
  Account();
  const int t = codingType - 1;
  Refine(unchanged[t], unchangedBits, mbCount - changedCount, unchangedQ);
  Refine(changed[t], changedBits, changedCount, changedQ);
}

}  // namespace venc
