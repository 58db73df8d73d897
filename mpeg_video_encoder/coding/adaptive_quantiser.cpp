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
  mbColumns = columns;
  mbRows = rows;
  mbCount = columns * rows;
  quantisers.assign(static_cast<std::size_t>(mbCount), 0);
  classes.assign(static_cast<std::size_t>(mbCount), 0);
  rowBudget.assign(static_cast<std::size_t>(rows), 0);
  sensitive.assign(static_cast<std::size_t>(mbCount), 0);
  qScaleType = nonLinear;
  bitWriter = writer;
  mpeg2 = isMpeg2;
  minimumQuantiser = mpeg2 ? 1 : 2;
  controlType = type;
  return true;
}

int AdaptiveQuantiser::Limit(int q) const { return std::clamp(q, minimumQuantiser, 31); }

void AdaptiveQuantiser::BeginPicture(const QuantiserPicture& picture, float q, int target,
                                     int maxBytes) {
  maximumBytes = maxBytes - 2000;
  targetBytes = target;
  startQuantiser = q;
  offsetSum = 0;
  activityShift = picture.sizeCode == 4                              ? 6
                  : (picture.sizeCode == 6 || picture.sizeCode == 7) ? 7
                                                                     : 8;
  baseQuantiser = std::clamp(q, static_cast<float>(minimumQuantiser), 31.0f);
  baseQ = static_cast<int>(baseQuantiser + 0.5f);
  startBytes = bitWriter->GetByteCount();
  rowTarget = target / mbRows;
  rowOffset = 0;
  quantiserSum = 0;
  bytesAtRowEnd = 0;
  row = column = macroblockIndex = rowsClosed = 0;
  if (controlType != kConstantQuality) {
    SetRowBudgets(picture.codingType);
    SetActivityQuantisers(picture);
  }
  if (!mpeg2) MarkSensitive(picture);
}

// Each row may take its share of the target, plus a type-dependent allowance
// up to the picture's maximum, counted cumulatively from the first row.
void AdaptiveQuantiser::SetRowBudgets(int codingType) {
  targetBytes =
      std::min(targetBytes, static_cast<int>(static_cast<long long>(maximumBytes) * 14 / 16));
  if (controlType == 0)
    maximumBytes =
        std::min(maximumBytes, static_cast<int>(static_cast<long long>(targetBytes) * 12 / 8));
  targetBytes = std::max(targetBytes, 0);
  maximumBytes = std::max(maximumBytes, 0);
  rowTarget = targetBytes / mbRows;
  rowThreshold = controlType == 0 ? rowTarget : 2 * rowTarget;
  long long percent =
      targetBytes == 0 ? 0 : static_cast<long long>(maximumBytes) * 100 / targetBytes;
  static constexpr int kCapCbr[3] = {120, 130, 150};
  static constexpr int kCapOther[3] = {200, 300, 300};
  percent = std::min<long long>(percent, (controlType == 0 ? kCapCbr : kCapOther)[codingType - 1]);
  const long long perRow = static_cast<long long>(rowTarget) * percent / 100;
  for (int i = 0; i < mbRows; ++i)
    rowBudget[static_cast<std::size_t>(i)] = static_cast<std::int32_t>((i + 1) * perRow);
}

// The macroblock's activity after a cross-shaped minimum, so that a busy
// macroblock next to a flat one is quantised as the flat one.
int AdaptiveQuantiser::ActivityClass(const QuantiserPicture& picture, int i) const {
  int value = picture.activities[i];
  const int r = i / mbColumns;
  if (r > 0 && r < mbRows - 1) {
    value = std::min({value, static_cast<int>(picture.activities[i - 1]),
                      static_cast<int>(picture.activities[i + 1]),
                      static_cast<int>(picture.activities[i - mbColumns]),
                      static_cast<int>(picture.activities[i + mbColumns])});
  }
  // Activities beyond the histogram share its top class.
  return std::min(value >> activityShift, kClassCount - 1);
}

void AdaptiveQuantiser::SetActivityQuantisers(const QuantiserPicture& picture) {
  const int spread =
      std::min({31 - baseQ, std::max(baseQ - minimumQuantiser, 0), qScaleType ? 5 : 3});
  if (spread <= 0 || !picture.activities) {
    std::fill(quantisers.begin(), quantisers.end(), baseQ);
    return;
  }
  const int k = std::max(spread - 2, 1);
  int histogram[kClassCount] = {};
  for (int i = 0; i < mbCount; ++i) {
    classes[static_cast<std::size_t>(i)] = ActivityClass(picture, i);
    ++histogram[classes[static_cast<std::size_t>(i)]];
  }
  const int half = mbCount / 2;
  // Tiny pictures would divide by zero; one macroblock a step is the finest spread.
  const int lowerStep = std::max(half / (k + 1), 1);
  const int upperStep = std::max((mbCount - half) / (k + 1), 1);
  int classQuantiser[kClassCount] = {};
  int running = 0;
  for (int c = 0; c < kClassCount; ++c) {
    running += histogram[c];
    classQuantiser[c] = baseQ + (running - half) / (running <= half ? lowerStep : upperStep);
  }
  for (int i = 0; i < mbCount; ++i)
    quantisers[static_cast<std::size_t>(i)] = classQuantiser[classes[static_cast<std::size_t>(i)]];
}

// MPEG-1 shows coarse quantisation on poorly predicted macroblocks most.
void AdaptiveQuantiser::MarkSensitive(const QuantiserPicture& picture) {
  std::fill(sensitive.begin(), sensitive.end(), 0);
  if (picture.codingType == 1 || !picture.predictionModes || !picture.chosenCosts) return;
  const auto threshold = static_cast<std::uint16_t>(255 << (activityShift - 5));
  for (int i = 0; i < mbCount; ++i)
    sensitive[static_cast<std::size_t>(i)] =
        picture.predictionModes[i] != 0 && picture.chosenCosts[i] > threshold;
}

int AdaptiveQuantiser::GetQuantiserScale() const {
  if (controlType == kConstantQuality) return Limit(baseQ);
  return Limit(quantisers[0]);
}

void AdaptiveQuantiser::CloseRow() {
  const int used = bitWriter->GetByteCount() - startBytes;
  if (used - bytesAtRowEnd > rowThreshold &&
      rowBudget[static_cast<std::size_t>(rowsClosed)] <= used)
    ++rowOffset;
  bytesAtRowEnd = used;
  offsetSum += rowOffset;
  ++rowsClosed;
}

int AdaptiveQuantiser::NextQuantiser() {
  if (controlType == kConstantQuality) return Limit(baseQ);
  // A row is judged once all its macroblocks are written, as the next one starts.
  if (column == 0 && macroblockIndex > 0 && rowsClosed < row) CloseRow();
  const int index = std::min(macroblockIndex, mbCount - 1);
  int q = quantisers[static_cast<std::size_t>(index)] + rowOffset;
  if (sensitive[static_cast<std::size_t>(index)]) q = std::max(q, kSensitiveFloor);
  q = Limit(q);
  quantiserSum += q;
  ++macroblockIndex;
  if (++column == mbColumns) {
    column = 0;
    ++row;
  }
  return q;
}

float AdaptiveQuantiser::GetPictureQuantiser() {
  if (controlType != kConstantQuality && macroblockIndex >= mbCount && rowsClosed < mbRows)
    CloseRow();
  const float q = controlType == 0
                      ? static_cast<float>(quantiserSum) / static_cast<float>(mbCount)
                      : startQuantiser + static_cast<float>(offsetSum) / static_cast<float>(mbRows);
  return std::clamp(q, static_cast<float>(minimumQuantiser), 31.0f);
}

}  // namespace venc
